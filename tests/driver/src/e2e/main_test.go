// Package e2e drives the real plug-in binary through the real protocol, as
// Terraform does, against the service emulator.
package e2e

import (
	"flag"
	"fmt"
	"os"
	"reflect"
	"strconv"
	"strings"
	"testing"

	"tfdriver"
)

// The emulator's credentials: distinctive, so that a leak into a log line or
// an error text is easy to find.
const (
	apiID  = "e2e-id-7c1f"
	apiKey = "e2e-key-s3cr3t-95d2"
)

var (
	emu          *tfdriver.Emulator
	pluginBinary string
	// PLUGIN_PLATFORM=windows_amd64: PLUGIN_BINARY runs the Windows build
	// under Wine (tests/windows/run.sh).
	onWindows = os.Getenv("PLUGIN_PLATFORM") == "windows_amd64"
)

func TestMain(m *testing.M) {
	flag.Parse()
	if f := flag.Lookup("test.list"); f != nil && f.Value.String() != "" {
		os.Exit(m.Run())
	}
	pluginBinary = os.Getenv("PLUGIN_BINARY")
	emulatorBinary := os.Getenv("EMULATOR_BINARY")
	port, _ := strconv.Atoi(os.Getenv("EMULATOR_PORT"))
	if pluginBinary == "" || emulatorBinary == "" || port == 0 {
		fmt.Fprintln(os.Stderr, "set PLUGIN_BINARY, EMULATOR_BINARY and EMULATOR_PORT (see tests/driver/README.md)")
		os.Exit(2)
	}
	if n := shardCount(); n > 0 {
		os.Exit(runShards(n, port))
	}
	var err error
	emu, err = tfdriver.StartEmulator(emulatorBinary, port, apiID, apiKey)
	if err != nil {
		fmt.Fprintln(os.Stderr, err)
		os.Exit(1)
	}
	code := m.Run()
	emu.Stop()
	os.Exit(code)
}

// newWorkspace resets the emulator and returns a workspace whose provider
// block holds the emulator's credentials.
func newWorkspace(t *testing.T) *tfdriver.Workspace {
	t.Helper()
	emu.Reset(t)
	return tfdriver.NewWorkspace(t, pluginBinary, tfdriver.Values{"api_id": apiID, "api_key": apiKey})
}

// newWorkspaceKeepingEmulator is another working directory against the
// same service: the emulator keeps its sites and log.
func newWorkspaceKeepingEmulator(t *testing.T) *tfdriver.Workspace {
	t.Helper()
	return tfdriver.NewWorkspace(t, pluginBinary, tfdriver.Values{"api_id": apiID, "api_key": apiKey})
}

// createSite applies a tessaro_site for domain at addr and returns its site
// ID; the emulator's request log is cleared afterwards.
func createSite(t *testing.T, ws *tfdriver.Workspace, addr, domain string) string {
	t.Helper()
	res, err := ws.Apply(addr, tfdriver.Values{"domain": domain})
	if err != nil {
		t.Fatalf("creating site %s: %v", domain, err)
	}
	emu.ClearRequests(t)
	return tfdriver.String(res.State, "id")
}

// mustInt parses a decimal ID.
func mustInt(t *testing.T, s string) int64 {
	t.Helper()
	n, err := strconv.ParseInt(s, 10, 64)
	if err != nil {
		t.Fatalf("ID %q: %v", s, err)
	}
	return n
}

// noSecrets fails the test when a credential shows up in text (a log or an
// error text).
func noSecrets(t *testing.T, what, text string) {
	t.Helper()
	for _, secret := range []string{apiID, apiKey} {
		if strings.Contains(text, secret) {
			t.Errorf("%s holds the credential %q", what, secret)
		}
	}
}

// wantOps checks the operations the emulator received since the last check
// and clears the log.
func wantOps(t *testing.T, step string, want ...string) []tfdriver.Request {
	t.Helper()
	reqs := emu.Requests(t)
	var got []string
	var out []tfdriver.Request
	for _, r := range reqs {
		if r.Op() != "account" {
			got = append(got, r.Op())
			out = append(out, r)
		}
	}
	if !reflect.DeepEqual(got, want) && !(len(got) == 0 && len(want) == 0) {
		t.Errorf("%s: requests %q, want %q", step, got, want)
	}
	emu.ClearRequests(t)
	return out
}

// wantForm checks a request's form fields (credentials aside).
func wantForm(t *testing.T, r tfdriver.Request, want map[string]string) {
	t.Helper()
	got := map[string]string{}
	for k, v := range r.Form {
		if k != "api_id" && k != "api_key" {
			got[k] = v
		}
	}
	if !reflect.DeepEqual(got, want) {
		t.Errorf("%s form %v, want %v", r.Op(), got, want)
	}
	if r.Form["api_id"] != apiID || r.Form["api_key"] != apiKey {
		t.Errorf("%s sent without the credentials", r.Op())
	}
}

// wantNoChanges plans cfg and fails unless the plan is empty (planned ==
// prior), the drift check that ends every step.
func wantNoChanges(t *testing.T, ws *tfdriver.Workspace, addr string, cfg tfdriver.Values) {
	t.Helper()
	res, err := ws.Plan(addr, cfg)
	if err != nil {
		t.Fatalf("plan: %v", err)
	}
	if res.Action != tfdriver.NoOp || !res.Planned.RawEquals(res.Prior) {
		t.Errorf("plan: %s, want no changes\nprior   %s\nplanned %s", res.Action, tfdriver.Show(res.Prior), tfdriver.Show(res.Planned))
	}
}
