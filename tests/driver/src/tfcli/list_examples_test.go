package tfcli

import (
	"os"
	"path/filepath"
	"strings"
	"testing"
)

// Every list resource example (examples/list-resources/<type>) validates as
// a query configuration beside the README's provider block. Terraform
// before 1.14 knows no query files: there the examples must at least not
// disturb a configuration beside them.
func TestListResourceExamplesValidate(t *testing.T) {
	t.Parallel()
	w := NewWorkspace(t)
	w.Copy("examples")
	provider := w.Read("provider/provider.tf")
	entries, err := os.ReadDir(filepath.Join(w.Dir, "list-resources"))
	if err != nil || len(entries) < 6 {
		t.Fatalf("list resource examples: %v %v", entries, err)
	}
	for _, e := range entries {
		ex := w.In(filepath.Join("list-resources", e.Name()))
		if !strings.Contains(ex.Read("list.tfquery.hcl"), `list "`+e.Name()+`"`) {
			t.Errorf("examples/list-resources/%s does not list %s", e.Name(), e.Name())
		}
		ex.Write("provider.tf", provider)
		ex.Must("init")
		args := []string{"validate"}
		if Supports(Queries) {
			args = append(args, "-query")
		}
		if r := ex.Run(args...); r.Code != 0 {
			t.Errorf("examples/list-resources/%s:\n%s", e.Name(), r)
		}
	}
}
