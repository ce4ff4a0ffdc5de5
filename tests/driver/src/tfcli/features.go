package tfcli

import (
	"fmt"
	"strings"
	"testing"
)

// Feature is something the suite tests that older releases of a CLI lack:
// the first release of each CLI that has it.
type Feature struct {
	What                string
	Terraform, OpenTofu [2]int // major, minor; 0.0: no release has it
}

var (
	TestFiles           = Feature{"test files (.tftest.hcl)", [2]int{1, 6}, [2]int{1, 6}}
	EphemeralVariables  = Feature{"ephemeral input variables", [2]int{1, 10}, [2]int{1, 11}}
	WriteOnlyAttributes = Feature{"write-only attributes", [2]int{1, 11}, [2]int{1, 11}}
	EphemeralResources  = Feature{"ephemeral resources", [2]int{1, 10}, [2]int{1, 11}}
	ProviderFunctions   = Feature{"provider functions", [2]int{1, 8}, [2]int{1, 7}}
	Actions             = Feature{"actions", [2]int{1, 14}, [2]int{}}
	ResourceIdentities  = Feature{"resource identities", [2]int{1, 12}, [2]int{1, 12}}
)

// Has tells whether the CLI has f. When it lacks it, Has logs so; the test
// then checks with Refuses that the CLI turns the feature down cleanly
// instead of skipping.
func Has(t *testing.T, f Feature) bool {
	t.Helper()
	first := f.Terraform
	if cli.Name == "OpenTofu" {
		first = f.OpenTofu
	}
	if first != [2]int{} && AtLeast(cli.Version, first[0], first[1]) {
		return true
	}
	since := fmt.Sprintf("%d.%d or later has them", first[0], first[1])
	if first == [2]int{} {
		since = "no release of it has them"
	}
	t.Logf("%s %s lacks %s (%s): checking that it refuses them", cli.Name, cli.Version, f.What, since)
	return false
}

// Refuses runs init, then args, in w and fails the test unless one of them
// fails with an error diagnostic and without a crash of the CLI or the
// plug-in.
func (w *Workspace) Refuses(f Feature, args ...string) {
	w.t.Helper()
	r := w.Run("init")
	if r.Code == 0 {
		r = w.Run(args...)
	}
	out := r.Stdout + r.Stderr
	if r.Code == 0 || !strings.Contains(out, "Error: ") {
		w.t.Fatalf("%s %s accepted %s:\n%s", cli.Name, cli.Version, f.What, r)
	}
	for _, crash := range []string{"panic:", "crashed", "Plugin did not respond"} {
		if strings.Contains(out, crash) {
			w.t.Fatalf("%s %s did not refuse %s cleanly:\n%s", cli.Name, cli.Version, f.What, r)
		}
	}
	w.t.Logf("%s %s refuses %s: %s", cli.Name, cli.Version, f.What, strings.SplitN(strings.TrimSpace(r.Stderr), "\n", 2)[0])
}
