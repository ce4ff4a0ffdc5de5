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
	applies := flag.Int("applies", 20, "sequential applies per apply figure")
	delay := flag.Duration("delay", 100*time.Millisecond, "the service's delay per request")
	concurrency := flag.Int("concurrency", 20, "applies at once")
	rounds := flag.Int("rounds", 5, "rounds of concurrent applies")
	flag.Parse()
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

	fmt.Fprintln(os.Stderr, "start-up ...")
	var mtls, plain []launchTimes
	var floors, goPlugin []time.Duration
	for i := 0; i < *starts; i++ {
		mtls = append(mtls, launch(*plugin, true))
		plain = append(plain, launch(*plugin, false))
		floors = append(floors, floor())
		goPlugin = append(goPlugin, goPluginStart(*plugin))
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

	fmt.Fprintln(os.Stderr, "memory ...")
	var atStart, peaks []float64
	for i := 0; i < *sessions; i++ {
		s, p := b.memory()
		atStart = append(atStart, float64(s)/1024)
		peaks = append(peaks, float64(p)/1024)
	}
	t.add("peak resident memory once connected (VmHWM)", "MiB", atStart, 1, "", nil)
	t.add("peak resident memory, plan-and-apply session (VmHWM before Shutdown)", "MiB", peaks, 1, "≤ 12", atMost(12))

	fmt.Fprintln(os.Stderr, "round trips ...")
	rt := b.roundTrips(*iters)
	t.add("health check round trip (transport floor)", "µs", us(rt["ping"]), 0, "", nil)
	t.add("GetSchema round trip", "µs", us(rt["schema"]), 0, "", nil)
	t.add("PlanResourceChange round trip, site create", "µs", us(rt["plan-create"]), 0, "≤ 200", atMost(200))
	t.add("PlanResourceChange round trip, unchanged site", "µs", us(rt["plan-noop"]), 0, "≤ 200", atMost(200))

	fmt.Fprintln(os.Stderr, "applies ...")
	fast := b.applies(*applies, 0)
	slow := b.applies(*applies, *delay)
	wait := time.Duration(slow.requests) * *delay
	t.add("ApplyResourceChange site create, service answers at once", "ms", ms(fast.times), 2, "", nil)
	t.add("  plug-in CPU time per apply", "ms", ms(fast.cpu), 3, "", nil)
	t.add(fmt.Sprintf("ApplyResourceChange site create, service answers after %v (%d requests: %v waiting)",
		*delay, slow.requests, wait), "ms", ms(slow.times), 2, "", nil)
	over := make([]float64, len(slow.times))
	for i, d := range slow.times {
		over[i] = 100 * float64(d-wait) / float64(wait)
	}
	t.add("  apply time beyond the service's wait, share of the wait", "%", over, 2, "< 1", below(1))
	t.add("  plug-in CPU time per apply, share of the wait", "%", scale100(slow.cpu, wait), 3, "< 1", below(1))
	t.add(fmt.Sprintf("  connections opened for %d sequential applies (and Configure)", *applies+2), "",
		[]float64{float64(slow.conns)}, 0, "1", atMost(1))

	fmt.Fprintln(os.Stderr, "concurrent applies ...")
	con := b.concurrent(*concurrency, *rounds, *delay)
	conWait := time.Duration(con.requests) * *delay
	t.add(fmt.Sprintf("%d site creates at once, wall time (one create waits %v)", *concurrency, conWait),
		"ms", ms(con.walls), 1, "", nil)
	t.add("  wall time in units of one create's wait", "×", scale1(con.walls, conWait), 2,
		fmt.Sprintf("≈ 1, not %d", *concurrency), atMost(1.5))
	t.add(fmt.Sprintf("  connections opened for %d rounds (%d requests)", *rounds, con.total), "",
		[]float64{float64(con.conns)}, 0, fmt.Sprintf("≤ %d", *concurrency), atMost(float64(*concurrency)))

	header(*plugin, *delay)
	t.print()
}

func scale100(ds []time.Duration, unit time.Duration) []float64 {
	out := scale1(ds, unit)
	for i := range out {
		out[i] *= 100
	}
	return out
}

func scale1(ds []time.Duration, unit time.Duration) []float64 { return scale(ds, unit) }

// header names the machine and the binary the figures were taken on.
func header(plugin string, delay time.Duration) {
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
	fmt.Printf("plug-in %s: %d shared objects mapped once serving\n\n", filepath.Base(plugin), sharedObjects(plugin))
}

// sharedObjects counts the shared objects a freshly started plug-in maps.
func sharedObjects(plugin string) int {
	n := 0
	within(func(s *scope) {
		tfdriver.Start(s, plugin)
		n = mappedObjects(childPID(plugin))
	})
	return n
}
