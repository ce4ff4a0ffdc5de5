package tfcli

import (
	"os"
	"path/filepath"
	"regexp"
	"strings"
	"testing"
)

// troubleInLog matches what a CLI's trace log says when something went
// wrong with a plug-in: its error and warning lines (go-plugin's, the CLI's,
// and the plug-in's own, which go-plugin passes on), and a gRPC status for
// an RPC the plug-in does not serve that the CLI did not take in its stride.
var troubleInLog = regexp.MustCompile(`\[(ERROR|WARN)\]|Unimplemented|unknown (service|method)|panic:`)

// What a log or an output may say all the same: the tolerance that both
// CLIs grant a plug-in that declares the legacy type system, as this one
// does (its optional attributes with defaults, planned though not computed,
// and values it fills in on create); what comes of the suite's filesystem
// mirror (one platform's checksum only in the lock file); and the CLIs'
// notice that generated configuration is experimental.
var expected = regexp.MustCompile(`but we are tolerating it because it is using the legacy plugin SDK|` +
	`Warning: Incomplete lock file information for providers|Warning: Config generation is experimental`)

// OpenTofu logs every read whose result differs from the object it started
// from; the first read after an import starts from the import's bare ID.
var importRead = regexp.MustCompile(`produced an unexpected new value for \S+ during refresh\.$`)

// Every command a user runs on the provider's resources and data sources,
// at TF_LOG=TRACE: each succeeds without printing a warning, and the CLI's
// log of it holds no error or warning. The CLIs call RPCs that came after
// the plug-in's protocol version (resource identities, list resources,
// actions, configuration generation); those the plug-in does not offer must
// answer as a provider without them answers, and this is where an answer
// the CLI frowns upon shows.
func TestTraceLogsHoldNoProviderTrouble(t *testing.T) {
	t.Parallel()
	a := NewWorkspace(t)
	a.Copy("examples/complete")
	a.Write("data.tf", `
data "tessaro_site" "example" {
  site_id = tessaro_site.example.id
}

data "tessaro_data_centers" "example" {
  site_id = tessaro_site.example.id
}

output "dns" {
  value = data.tessaro_site.example.dns
}
`)
	logs := t.TempDir()
	importing := false // the steps from the first import on
	run := func(w *Workspace, step string, args ...string) {
		t.Helper()
		log := filepath.Join(logs, step+".log")
		env := w.Env
		w.Env = append(w.Env, "TF_LOG=TRACE", "TF_LOG_PATH="+log)
		r := w.Run(args...)
		w.Env = env
		if r.Code != 0 {
			t.Fatalf("%s:\n%s", step, r)
		}
		for _, line := range strings.Split(r.Stdout+r.Stderr, "\n") {
			if strings.Contains(line, "Warning:") && !expected.MatchString(line) {
				t.Errorf("%s warns:\n%s", step, r)
				break
			}
		}
		text, err := os.ReadFile(log)
		if err != nil || len(text) == 0 {
			t.Fatalf("%s wrote no log at TF_LOG=TRACE: %v", step, err)
		}
		var trouble []string
		for _, line := range strings.Split(string(text), "\n") {
			if troubleInLog.MatchString(line) && !expected.MatchString(line) &&
				!(importing && cli.Name == "OpenTofu" && importRead.MatchString(line)) {
				trouble = append(trouble, line)
			}
		}
		if len(trouble) > 0 {
			t.Errorf("%s: the log of %s %s says:\n%s", step, cli.Command, strings.Join(args, " "),
				strings.Join(trouble, "\n"))
		}
	}
	run(a, "init", "init")
	run(a, "validate", "validate")
	run(a, "schema", "providers", "schema", "-json")
	run(a, "apply", "apply", "-auto-approve")
	run(a, "plan", "plan", "-detailed-exitcode")
	run(a, "refresh", "apply", "-refresh-only", "-auto-approve")
	s := a.State()
	site, dc := s.Attr("tessaro_site.example", "id"), s.Attr("tessaro_data_center.primary", "id")

	// Import blocks with generated configuration, then the import command.
	b := a.Another()
	b.Write("main.tf", providerHeader+`
import {
  to = tessaro_site.example
  id = "`+site+`"
}

import {
  to = tessaro_data_center.primary
  id = "`+site+"/"+dc+`"
}
`)
	run(b, "init-import", "init")
	importing = true
	run(b, "generate", "plan", "-generate-config-out=generated.tf")
	run(b, "import-apply", "apply", "-auto-approve")
	b.Write("vorn.tf", `
resource "tessaro_vorn_rule" "block_login" {
  site_id = tessaro_site.example.id
  name    = "placeholder"
  action  = "RULE_ACTION_BLOCK"
  filter  = "true"
}
`)
	run(b, "import-command", "import", "tessaro_vorn_rule.block_login",
		site+"/"+s.Attr("tessaro_vorn_rule.block_login", "id"))
	if got := b.State().Attr("tessaro_vorn_rule.block_login", "name"); got != s.Attr("tessaro_vorn_rule.block_login", "name") {
		t.Errorf("the imported Vorn Rule is named %q", got)
	}
	for _, addr := range []string{"tessaro_vorn_rule.block_login", "tessaro_data_center.primary", "tessaro_site.example"} {
		run(b, "forget-"+addr, "state", "rm", addr)
	}
	run(a, "destroy", "destroy", "-auto-approve")
	wantNoSites(t, a, "after destroy")
}
