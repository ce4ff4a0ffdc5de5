package tfcli

import (
	"os"
	"path/filepath"
	"regexp"
	"strings"
	"testing"
)

// Every example is formatted as `terraform fmt` writes it, and every
// directory validates with the provider block beside it that the README
// tells users to copy (examples/provider and examples/complete have their
// own).
func TestExamplesFormatAndValidate(t *testing.T) {
	t.Parallel()
	w := NewWorkspace(t)
	w.Copy("examples")
	if r := w.Run("fmt", "-check", "-recursive", "-diff"); r.Code != 0 {
		t.Errorf("examples not formatted:\n%s", r)
	}
	var dirs []string
	filepath.Walk(w.Dir, func(p string, info os.FileInfo, err error) error {
		if err == nil && !info.IsDir() && strings.HasSuffix(p, ".tf") && !contains(dirs, filepath.Dir(p)) {
			dirs = append(dirs, filepath.Dir(p))
		}
		return nil
	})
	if len(dirs) < 11 {
		t.Fatalf("found only %q below examples/", dirs)
	}
	provider := w.Read("provider/provider.tf")
	for _, d := range dirs {
		rel, _ := filepath.Rel(w.Dir, d)
		ex := w.In(rel)
		if _, err := os.Stat(filepath.Join(d, "main.tf")); err != nil && rel != "provider" {
			ex.Write("provider.tf", provider)
		}
		ex.Must("init")
		args := []string{"validate"}
		if q, _ := filepath.Glob(filepath.Join(d, "*.tfquery.hcl")); len(q) > 0 && Supports(Queries) {
			args = append(args, "-query") // only then are query files read
		}
		if r := ex.Run(args...); r.Code != 0 {
			t.Errorf("examples/%s:\n%s", rel, r)
		}
	}
}

func contains(list []string, s string) bool {
	for _, x := range list {
		if x == s {
			return true
		}
	}
	return false
}

// examples/complete applies as shipped with nothing but the credentials in
// the environment, plans clean, is destroyed without a trace, and its
// `terraform test` file passes (and cleans up after itself too).
func TestCompleteExample(t *testing.T) {
	t.Parallel()
	w := NewWorkspace(t)
	w.Copy("examples/complete")
	w.Must("init")
	w.Must("apply", "-auto-approve")
	if n := len(w.State().Resources); n != 8 {
		t.Errorf("%d objects in the state, want 8", n)
	}
	if r := w.Run("plan", "-detailed-exitcode"); r.Code != 0 {
		t.Errorf("a plan after the apply:\n%s", r)
	}
	w.Must("destroy", "-auto-approve")
	wantNoSites(t, w, "after destroy")

	if !Has(t, TestFiles) {
		w.Refuses(TestFiles, "test")
		return
	}
	out := w.Must("test") // names the file with the platform's separator
	if !regexp.MustCompile(`(?m)^tests[/\\]complete\.tftest\.hcl\.\.\. .*pass`).MatchString(out) ||
		!strings.Contains(out, "1 passed, 0 failed") {
		t.Errorf("terraform test:\n%s", out)
	}
	wantNoSites(t, w, "after terraform test")
}

func wantNoSites(t *testing.T, w *Workspace, when string) {
	t.Helper()
	if sites, _ := w.Emu.State(t)["sites"].(map[string]interface{}); len(sites) != 0 {
		t.Errorf("%s the emulator holds %v", when, sites)
	}
}

// The README's "To try an example" steps, run as written in a copy of the
// clone's examples, with the emulator's credentials where they say "...",
// "tofu" for "terraform" under OpenTofu, and "yes" typed at the apply's
// question.
func TestReadmeTryAnExample(t *testing.T) {
	t.Parallel()
	readme, err := os.ReadFile(filepath.Join(SourceDir(), "README.md"))
	if err != nil {
		t.Fatal(err)
	}
	m := regexp.MustCompile(`(?s)To try an example[^\n]*\n(?:[^\n]+\n)*\n((?:    [^\n]*\n)+)`).FindSubmatch(readme)
	if m == nil {
		t.Fatal(`README.md has no "To try an example" steps`)
	}
	steps := regexp.MustCompile(`(?m)^    `).ReplaceAllString(string(m[1]), "")
	script := strings.NewReplacer("TESSARO_API_ID=...", "TESSARO_API_ID="+APIID,
		"TESSARO_API_KEY=...", "TESSARO_API_KEY="+APIKey).Replace(steps)
	if script == steps {
		t.Fatalf("the steps set no credentials:\n%s", steps)
	}
	script = regexp.MustCompile(`(?m)(^|&& )terraform `).ReplaceAllString(script, "${1}"+Program().Command+" ")
	w := NewWorkspace(t)
	w.In("examples").Copy("examples")
	w.Env = append(w.Env, "TESSARO_API_ID=", "TESSARO_API_KEY=", "TF_INPUT=1")
	r := w.Sh(script, "yes\n")
	if r.Code != 0 || !strings.Contains(r.Stdout, "Apply complete! Resources: 1 added") {
		t.Fatalf("the README's steps:\n%s\n%s", steps, r)
	}
	if sites, _ := w.Emu.State(t)["sites"].(map[string]interface{}); len(sites) != 1 {
		t.Errorf("the emulator holds %v", sites)
	}
}
