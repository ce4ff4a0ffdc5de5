package tfcli

import (
	"encoding/json"
	"fmt"
	"sort"
	"strings"
	"syscall"
	"testing"
	"time"

	"tfdriver"
)

// The first Ctrl-C (SIGINT to Terraform's process group, as a terminal
// sends it) lets the changes in flight end: every site that the service
// added is in the state, with its setting, and none is tainted, so the next
// plan proposes nothing.
func TestInterruptedApplyRecordsWhatTheServiceDid(t *testing.T) {
	const sites = 4
	cases := []struct {
		name string
		op   string // SIGINT once every site has sent this request
	}{
		{"during the adds", "sites/add"},
		{"during the settings", "sites/configure"},
	}
	for _, c := range cases {
		c := c
		t.Run(c.name, func(t *testing.T) {
			t.Parallel()
			w := NewWorkspace(t)
			var cfg strings.Builder
			cfg.WriteString(providerHeader)
			for i := 0; i < sites; i++ {
				fmt.Fprintf(&cfg, "\nresource \"tessaro_site\" \"s%d\" {\n  domain             = \"www%d.example.com\"\n  acceleration_level = \"aggressive\"\n}\n", i, i)
			}
			w.Write("main.tf", cfg.String())
			w.Must("init")
			w.Emu.Inject(t, tfdriver.Fault{Path: "sites/.*", Kind: "slow", Ms: 1500, Count: 1000})

			p := w.Start("apply", "-auto-approve")
			waitForRequests(t, w, c.op, sites)
			if err := p.Signal(syscall.SIGINT); err != nil {
				t.Fatal(err)
			}
			r := p.Wait()
			t.Logf("terraform exited %d", r.Code)

			state := w.State()
			held := w.Emu.State(t)["sites"].(map[string]interface{})
			var inState, atService []string
			for _, addr := range state.Addresses() {
				inState = append(inState, state.Attr(addr, "id")+" "+state.Attr(addr, "domain"))
			}
			for id, s := range held {
				site := s.(map[string]interface{})
				domain := site["status"].(map[string]interface{})["domain"]
				atService = append(atService, fmt.Sprintf("%s %v", id, domain))
				if got := site["settings"].(map[string]interface{})["acceleration_level"]; got != "aggressive" {
					t.Errorf("site %s: acceleration_level %v at the service", id, got)
				}
			}
			sort.Strings(atService)
			sort.Strings(inState)
			if len(atService) != sites || strings.Join(inState, ",") != strings.Join(atService, ",") {
				t.Errorf("the state holds %q, the service %q\n%s", inState, atService, r)
			}
			if tainted := taintedIn(t, state.Raw); len(tainted) != 0 {
				t.Errorf("tainted: %v", tainted)
			}
			if plan := w.Run("plan", "-detailed-exitcode"); plan.Code != 0 {
				t.Errorf("the plan after the interrupted apply is not empty:\n%s", plan)
			}
		})
	}
}

// An interrupted plan ends at once even while its refresh waits on a slow
// service: the reads in flight are abandoned.
func TestInterruptedRefreshEndsAtOnce(t *testing.T) {
	t.Parallel()
	w := NewWorkspace(t)
	w.Write("main.tf", providerHeader+`
resource "tessaro_site" "a" {
  domain = "a.example.com"
}

resource "tessaro_site" "b" {
  domain = "b.example.com"
}
`)
	w.Must("init")
	w.Must("apply", "-auto-approve")
	w.Emu.ClearRequests(t)
	w.Emu.Inject(t, tfdriver.Fault{Path: "sites/status", Kind: "slow", Ms: 60000, Count: 1000})

	p := w.Start("plan")
	waitForRequests(t, w, "sites/status", 1)
	if err := p.Signal(syscall.SIGINT); err != nil {
		t.Fatal(err)
	}
	interrupted := time.Now()
	r := p.Wait()
	if took := time.Since(interrupted); took > 2*time.Second {
		t.Errorf("terraform took %s to end after the interrupt:\n%s", took, r)
	}
	if r.Code == 0 {
		t.Errorf("the interrupted plan succeeded:\n%s", r)
	}
}

// waitForRequests waits (a minute at most) until the emulator has logged n
// requests of op.
func waitForRequests(t *testing.T, w *Workspace, op string, n int) {
	t.Helper()
	for deadline := time.Now().Add(time.Minute); ; time.Sleep(20 * time.Millisecond) {
		got := 0
		for _, o := range w.Emu.Ops(t) {
			if o == op {
				got++
			}
		}
		if got >= n {
			return
		}
		if time.Now().After(deadline) {
			t.Fatalf("%d of %d %s requests within a minute", got, n, op)
		}
	}
}

// taintedIn lists the tainted resources of `terraform show -json` output.
func taintedIn(t *testing.T, showJSON string) []string {
	t.Helper()
	var doc struct {
		Values struct {
			RootModule struct {
				Resources []struct {
					Address string `json:"address"`
					Tainted bool   `json:"tainted"`
				} `json:"resources"`
			} `json:"root_module"`
		} `json:"values"`
	}
	if err := json.Unmarshal([]byte(showJSON), &doc); err != nil {
		t.Fatal(err)
	}
	var out []string
	for _, r := range doc.Values.RootModule.Resources {
		if r.Tainted {
			out = append(out, r.Address)
		}
	}
	return out
}
