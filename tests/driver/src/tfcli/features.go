package tfcli

import (
	"strings"
	"testing"
)

// Feature is something the suite tests that older releases of a CLI lack:
// the first release of each CLI that has it.
type Feature struct {
	What                string
	Terraform, OpenTofu [2]int // major, minor
}

var (
	TestFiles           = Feature{"test files (.tftest.hcl)", [2]int{1, 6}, [2]int{1, 6}}
	EphemeralVariables  = Feature{"ephemeral input variables", [2]int{1, 10}, [2]int{1, 11}}
	WriteOnlyAttributes = Feature{"write-only attributes", [2]int{1, 11}, [2]int{1, 11}}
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
	if AtLeast(cli.Version, first[0], first[1]) {
		return true
	}
	t.Logf("%s %s lacks %s (%d.%d or later has them): checking that it refuses them", cli.Name, cli.Version,
		f.What, first[0], first[1])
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
