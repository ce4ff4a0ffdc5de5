package tfcli

import (
	"os"
	"path/filepath"
	"strings"
	"testing"
)

// scripts/install-provider.sh (which scripts/setup.sh runs) puts the
// plug-in where this CLI finds it by itself: with no CLI configuration, no
// mirror and no registry, init takes it from ~/.terraform.d/plugins and an
// apply runs it.
func TestInstalledProviderIsFound(t *testing.T) {
	t.Parallel()
	w := NewWorkspace(t)
	home := filepath.Join(w.Dir, "home")
	if err := os.MkdirAll(home, 0o755); err != nil {
		t.Fatal(err)
	}
	w.Env = append(w.Env, "HOME="+home, "TF_CLI_CONFIG_FILE=")
	script := filepath.Join(SourceDir(), "scripts", "install-provider.sh")
	if r := w.start(w.command("bash", script, pluginBinary)).Wait(); r.Code != 0 {
		t.Fatal(r)
	}
	w.Write("main.tf", providerHeader+`
resource "tessaro_site" "s" {
  domain = "installed.example.com"
}
`)
	if out := w.Must("init"); !strings.Contains(out, "tessaro/tessaro v0.1.0") {
		t.Errorf("init:\n%s", out)
	}
	if out := w.Must("apply", "-auto-approve"); !strings.Contains(out, "Apply complete! Resources: 1 added") {
		t.Errorf("apply:\n%s", out)
	}
}
