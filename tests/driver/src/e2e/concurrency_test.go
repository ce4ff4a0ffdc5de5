package e2e

// Terraform applies independent resources at once on one plug-in process.

import (
	"fmt"
	"sync"
	"testing"
	"time"

	"tfdriver"
)

// Twenty sites applied at once against a service whose every add takes a
// fixed delay: all succeed with states of their own, and together they take
// about one delay. The bound is loose on purpose: it only catches requests
// that wait for one another (twenty delays).
func TestConcurrentApply(t *testing.T) {
	const n = 20
	const delay = 300 * time.Millisecond
	emu.Reset(t)
	p := configured(t)
	domain := func(i int) string { return fmt.Sprintf("site%02d.example.com", i) }

	// Plan first, as Terraform does, then apply every change at once.
	plans := make([]*tfdriver.Change, n)
	for i := range plans {
		ch, diags := p.Plan("tessaro_site", tfdriver.Object{}, tfdriver.Values{"domain": domain(i)})
		if diags.HasError() {
			t.Fatal(diags.Err())
		}
		plans[i] = ch
	}
	emu.Inject(t, tfdriver.Fault{Path: "sites/add", Kind: "slow", Ms: int(delay / time.Millisecond), Count: n})
	results := make([]applied, n)
	var wg sync.WaitGroup
	start := time.Now()
	for i := range plans {
		wg.Add(1)
		go func(i int) {
			defer wg.Done()
			obj, diags := p.ApplyResourceChange("tessaro_site", tfdriver.Object{}, plans[i].PlannedObject(),
				tfdriver.Values{"domain": domain(i)})
			results[i] = applied{obj, diags}
		}(i)
	}
	wg.Wait()
	wall := time.Since(start)
	t.Logf("%d creates at once: %s, %.1f delays of %s", n, wall, float64(wall)/float64(delay), delay)
	if wall < delay {
		t.Fatalf("%d creates took %s, less than one delay: the emulator did not slow them", n, wall)
	}
	if wall > 10*delay {
		t.Errorf("%d creates at once took %s, more than ten delays of %s: they wait for one another", n, wall, delay)
	}

	// Every state is its own site, as the service holds it.
	sites := emu.State(t)["sites"].(map[string]interface{})
	if len(sites) != n {
		t.Errorf("the service holds %d sites, want %d", len(sites), n)
	}
	seen := map[string]int{}
	for i, r := range results {
		if r.diags.HasError() {
			t.Errorf("create %d: %v", i, r.diags.Err())
			continue
		}
		id := tfdriver.String(r.obj.Value, "id")
		if j, dup := seen[id]; dup {
			t.Errorf("creates %d and %d both got ID %s", j, i, id)
		}
		seen[id] = i
		tfdriver.Expect(t, r.obj.Value, tfdriver.Values{"domain": domain(i), "dns_cname_record_value": id + ".x.tessarodns.net"})
		site, _ := sites[id].(map[string]interface{})
		status, _ := site["status"].(map[string]interface{})
		if got := status["domain"]; got != domain(i) {
			t.Errorf("create %d: the service holds %v as site %s, want %s", i, got, id, domain(i))
		}
	}
}
