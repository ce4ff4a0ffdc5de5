// Command bench measures the plug-in on this machine and prints a table of
// figures (medians, minima and maxima over repeated runs) next to the goals
// the provider is held to. It starts the emulator itself; the plug-in must be
// the end-to-end build whose base URLs point at the emulator's port.
//
//	bench -plugin build/tests/terraform-provider-tessaro-e2e \
//	      -emulator build/tests/emulator/tessaro_emulator -port 18765
//
// Nothing here is a test: the figures are printed, never asserted.
package main

import (
	"flag"
	"fmt"
	"os"
	"path/filepath"
	"runtime"
	"strings"
	"time"

	"tfdriver"
)

const (
	apiID  = "bench-id"
	apiKey = "bench-key"
)

func main() {
	plugin := flag.String("plugin", os.Getenv("PLUGIN_BINARY"), "the plug-in binary (end-to-end build)")
	emulator := flag.String("emulator", os.Getenv("EMULATOR_BINARY"), "the emulator binary")
	port := flag.Int("port", 18765, "the emulator port compiled into the plug-in")
	starts := flag.Int("starts", 31, "process starts per start-up figure")
	sessions := flag.Int("sessions", 11, "plan-and-apply sessions for the memory figure")
	iters := flag.Int("iters", 2000, "calls per round-trip figure")
	applies := flag.Int("applies", 50, "sequential applies per apply figure")
	delay := flag.Duration("delay", 100*time.Millisecond, "the service's delay per request")
	concurrency := flag.Int("concurrency", 20, "applies at once")
	rounds := flag.Int("rounds", 5, "rounds of concurrent applies")
	listed := flag.Int("listed", 1000, "sites in the account for the listing figures")
	listings := flag.Int("listings", 5, "listings per listing figure")
	only := flag.String("only", "start,memory,rtt,apply,concurrent,list", "the parts to measure")
	flag.Parse()
	parts := map[string]bool{}
	for _, part := range strings.Split(*only, ",") {
		parts[strings.TrimSpace(part)] = true
	}
	if *plugin == "" || *emulator == "" {
		fail("set -plugin and -emulator (or PLUGIN_BINARY and EMULATOR_BINARY)")
	}
	emu, err := tfdriver.StartEmulator(*emulator, *port, apiID, apiKey)
	if err != nil {
		fail("%v", err)
	}
	defer emu.Stop()
	b := &bench{plugin: *plugin, emu: emu, provider: tfdriver.Values{"api_id": apiID, "api_key": apiKey}}
	t := &table{}
	load := loadAverage()

	if parts["start"] {
		b.start(t, *starts)
	}
	if parts["memory"] {
		b.memoryRows(t, *sessions)
	}
	if parts["rtt"] {
		b.roundTripRows(t, *iters)
	}
	if parts["apply"] {
		b.applyRows(t, *applies, *delay)
	}
	if parts["concurrent"] {
		b.concurrentRows(t, *concurrency, *rounds, *delay)
	}
	if parts["list"] {
		b.listingRows(t, *listed, *listings)
	}
	header(*plugin, load)
	t.print()
}

func (b *bench) start(t *table, starts int) {
	fmt.Fprintln(os.Stderr, "start-up ...")
	var mtls, plain []launchTimes
	var floors, goPlugin []time.Duration
	for i := 0; i < starts; i++ {
		mtls = append(mtls, launch(b.plugin, true))
		plain = append(plain, launch(b.plugin, false))
		floors = append(floors, floor())
		goPlugin = append(goPlugin, goPluginStart(b.plugin))
	}
	pick := func(ls []launchTimes, f func(launchTimes) time.Duration) []time.Duration {
		var out []time.Duration
		for _, l := range ls {
			out = append(out, f(l))
		}
		return out
	}
	line := func(l launchTimes) time.Duration { return l.line }
	first := func(l launchTimes) time.Duration { return l.firstRPC }
	t.add("exec → handshake line, mutual TLS", "ms", ms(pick(mtls, line)), 2, "≤ 8", atMost(8))
	t.add("exec → handshake line, no TLS", "ms", ms(pick(plain, line)), 2, "", nil)
	t.add("exec → first answered RPC, mutual TLS", "ms", ms(pick(mtls, first)), 2, "", nil)
	t.add("exec → first answered RPC, no TLS", "ms", ms(pick(plain, first)), 2, "", nil)
	t.add("go-plugin client start as Terraform (its certificate, exec, handshake, TLS connect)", "ms", ms(goPlugin), 2, "", nil)
	t.add("floor: exec → first line of /bin/echo", "ms", ms(floors), 2, "", nil)
}

func (b *bench) memoryRows(t *table, sessions int) {
	fmt.Fprintln(os.Stderr, "memory ...")
	var atStart, peaks, anon []float64
	for i := 0; i < sessions; i++ {
		s, p, a := b.memory()
		atStart = append(atStart, float64(s)/1024)
		peaks = append(peaks, float64(p)/1024)
		anon = append(anon, float64(a)/1024)
	}
	t.add("peak resident memory once connected (VmHWM)", "MiB", atStart, 1, "", nil)
	t.add("peak resident memory, plan-and-apply session (VmHWM before Shutdown)", "MiB", peaks, 1, "≤ 12", atMost(12))
	t.add("· of the resident memory then: anonymous (heap, stacks; RssAnon)", "MiB", anon, 1, "", nil)
}

func (b *bench) roundTripRows(t *table, iters int) {
	fmt.Fprintln(os.Stderr, "round trips ...")
	rt := b.roundTrips(iters)
	rows := []struct{ name, figure string }{
		{"ping", "health check round trip"},
		{"schema", "GetSchema round trip"},
		{"plan-create", "PlanResourceChange round trip, site create"},
		{"plan-noop", "PlanResourceChange round trip, unchanged site"},
	}
	for _, r := range rows {
		t.add(r.figure, "µs", us(rt[r.name].times), 0, "", nil)
		if cpu := rt[r.name].cpu; cpu.total > 0 {
			t.one(cpu.label("· plug-in CPU time per call"), "µs", float64(cpu.total)/float64(time.Microsecond), 0, iters, "", nil)
			t.one("· · of it in the kernel", "%", cpu.kernelShare, 0, iters, "", nil)
		}
	}
}

func (b *bench) applyRows(t *table, applies int, delay time.Duration) {
	fmt.Fprintln(os.Stderr, "applies ...")
	fast := b.applies(applies, 0)
	slow := b.applies(applies, delay)
	wait := time.Duration(slow.requests) * delay
	t.add("ApplyResourceChange site create, service answers at once", "ms", ms(fast.times), 2, "", nil)
	if cpu := fast.cpu; cpu.total > 0 {
		t.one(cpu.label("· plug-in CPU time per apply"), "ms", float64(cpu.total)/float64(time.Millisecond), 2, applies, "", nil)
		t.one("· · of it in the kernel", "%", cpu.kernelShare, 0, applies, "", nil)
	}
	t.add(fmt.Sprintf("ApplyResourceChange site create, service answers after %v (%d requests: %v waiting)",
		delay, slow.requests, wait), "ms", ms(slow.times), 2, "", nil)
	over := make([]float64, len(slow.times))
	for i, d := range slow.times {
		over[i] = 100 * float64(d-wait) / float64(wait)
	}
	t.add("· apply time beyond the wait (plug-in, loopback and emulator), share of the wait", "%", over, 2, "", nil)
	if cpu := slow.cpu; cpu.total > 0 {
		t.one(cpu.label("· plug-in CPU time per apply, share of the wait"), "%", 100*float64(cpu.total)/float64(wait), 2,
			applies, "", nil)
	}
	t.one(fmt.Sprintf("· connections opened for %d sequential applies and Configure", applies+2), "",
		float64(slow.conns), 0, 1, "1", atMost(1))
}

func (b *bench) concurrentRows(t *table, concurrency, rounds int, delay time.Duration) {
	fmt.Fprintln(os.Stderr, "concurrent applies ...")
	con := b.concurrent(concurrency, rounds, delay)
	wait := time.Duration(con.requests) * delay
	t.add(fmt.Sprintf("%d site creates at once, wall time (one create waits %v)", concurrency, wait),
		"ms", ms(con.walls), 1, "", nil)
	t.add("· wall time in units of one create's wait", "×", scale(con.walls, wait), 2,
		fmt.Sprintf("≈ 1, not %d", concurrency), atMost(1.5))
	t.one(fmt.Sprintf("· connections opened for %d rounds (%d requests)", rounds, con.total), "",
		float64(con.conns), 0, 1, fmt.Sprintf("≤ %d", concurrency), atMost(float64(concurrency)))
}

// header names the machine and the binary the figures were taken on.
func header(plugin, loadBefore string) {
	cpu := "unknown CPU"
	if data, err := os.ReadFile("/proc/cpuinfo"); err == nil {
		for _, l := range strings.Split(string(data), "\n") {
			if strings.HasPrefix(l, "model name") {
				cpu = strings.TrimSpace(strings.SplitN(l, ":", 2)[1])
				break
			}
		}
	}
	kernel, _ := os.ReadFile("/proc/sys/kernel/osrelease")
	fmt.Printf("%s, %d cores (%s), Linux %s, %s\n", time.Now().Format("2006-01-02"), runtime.NumCPU(),
		cpu, strings.TrimSpace(string(kernel)), runtime.Version())
	fmt.Printf("load average (1, 5, 15 min) %s before, %s after\n", loadBefore, loadAverage())
	if n := sharedObjects(plugin); n > 0 {
		fmt.Printf("plug-in %s: %d shared objects mapped once serving\n", filepath.Base(plugin), n)
	}
	fmt.Println()
}

// sharedObjects counts the shared objects a freshly started plug-in maps.
func sharedObjects(plugin string) int {
	n := 0
	within(func(s *scope) {
		tfdriver.Start(s, plugin)
		if pid := childPID(plugin); pid > 0 {
			n = mappedObjects(pid)
		}
	})
	return n
}

// loadAverage is the machine's load over 1, 5 and 15 minutes: other work on
// the machine moves every figure.
func loadAverage() string {
	data, _ := os.ReadFile("/proc/loadavg")
	f := strings.Fields(string(data))
	if len(f) < 3 {
		return "unknown"
	}
	return strings.Join(f[:3], " ")
}
