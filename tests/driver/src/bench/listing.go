package main

// Streaming a listing (terraform query): the calls to the service it takes
// and the plug-in's memory while it streams.

import (
	"fmt"
	"os"
	"time"

	"tfdriver"
)

// listing is what one streamed ListResource of the account's sites cost.
type listing struct {
	pages    int           // "sites/list" requests
	rest     int64         // VmRSS (kB) once configured, before the listing
	peak     int64         // VmHWM (kB) at the end of the listing, reset at rest
	wall     time.Duration // the stream, as the client saw it
	received int
}

// seedSites makes the account hold exactly n sites, made without Terraform.
func (b *bench) seedSites(n int) {
	var seeds []tfdriver.SiteSeed
	for i := 0; i < n; i++ {
		seeds = append(seeds, tfdriver.SiteSeed{Domain: fmt.Sprintf("listed%d.bench.example.com", i)})
	}
	within(func(s *scope) {
		b.emu.Reset(s)
		b.emu.Seed(s, seeds...)
	})
}

// list streams every site of the account in a fresh, configured plug-in, as
// `terraform query -generate-config-out` asks for them (resource objects
// included), with the given limit. The peak is the process's own VmHWM,
// reset at rest through /proc/<pid>/clear_refs ("5"), so that it is the
// peak of the listing alone.
func (b *bench) list(limit int64) listing {
	var out listing
	within(func(s *scope) {
		p := b.configured(s)
		pid := childPID(b.plugin)
		if pid == 0 {
			fail("no child process runs %s", b.plugin)
		}
		b.emu.ClearRequests(s)
		out.rest = statusKB(pid, "VmRSS")
		if err := os.WriteFile(fmt.Sprintf("/proc/%d/clear_refs", pid), []byte("5"), 0); err != nil {
			fail("resetting the peak of %d: %v", pid, err)
		}
		start := time.Now()
		items, d := p.ListResource(siteType, nil, true, limit)
		out.wall = time.Since(start)
		must(d, "ListResource")
		out.peak = statusKB(pid, "VmHWM")
		out.received = len(items)
		for _, r := range b.emu.Requests(s) {
			if r.Op() == "sites/list" {
				out.pages++
			}
		}
		p.Stop()
	})
	return out
}

// listingRows lists the account's sites in three ways: one page's worth,
// all of them with the limit at their number (the provider stops at the
// limit: no page behind the last), and with a limit above their number
// (the walk ends at the first page that is not full: after a full last
// page, one more call answers an empty one).
func (b *bench) listingRows(t *table, sites, runs int) {
	fmt.Fprintln(os.Stderr, "listings ...")
	b.seedSites(sites)
	pages := (sites + 99) / 100
	for _, c := range []struct {
		limit  int64
		memory bool
		goal   string
	}{
		{100, true, ""},
		{int64(sites), true, fmt.Sprint(pages)},
		{int64(10 * sites), false, ""},
	} {
		want := sites
		if int(c.limit) < sites {
			want = int(c.limit)
		}
		var calls, rest, over, walls []float64
		for i := 0; i < runs; i++ {
			l := b.list(c.limit)
			if l.received != want {
				fail("listed %d sites, want %d", l.received, want)
			}
			calls = append(calls, float64(l.pages))
			rest = append(rest, float64(l.rest)/1024)
			over = append(over, float64(l.peak-l.rest)/1024)
			walls = append(walls, float64(l.wall)/float64(time.Millisecond))
		}
		var met func(float64) bool
		if c.goal != "" {
			met = atMost(float64(pages))
		}
		t.add(fmt.Sprintf("listing %d of %d sites with their objects (limit %d): calls to sites/list", want, sites, c.limit),
			"", calls, 0, c.goal, met)
		if !c.memory {
			continue
		}
		goal, within := "", (func(float64) bool)(nil)
		if c.goal != "" {
			goal, within = "≤ 2", atMost(2)
		}
		t.add("· plug-in resident memory at rest, configured (VmRSS)", "MiB", rest, 1, "", nil)
		t.add("· peak resident memory while streaming, above rest (VmHWM − VmRSS)", "MiB", over, 2, goal, within)
		t.add("· the stream as Terraform receives it", "ms", walls, 0, "", nil)
	}
}
