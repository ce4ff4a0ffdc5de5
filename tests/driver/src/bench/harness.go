package main

// What the measurements share: a testing.TB for the tfdriver harness outside
// of a test, the plug-in's process figures from /proc, and the statistics.

import (
	"fmt"
	"os"
	"path/filepath"
	"sort"
	"strconv"
	"strings"
	"testing"
	"time"
)

// scope stands in for a test: tfdriver's Start and Workspace register their
// clean-ups here, and a harness failure ends the program after running them.
// Only the methods tfdriver calls are provided.
type scope struct {
	testing.TB
	cleanups []func()
}

func (s *scope) Helper()                                 {}
func (s *scope) Cleanup(f func())                        { s.cleanups = append(s.cleanups, f) }
func (s *scope) Failed() bool                            { return false }
func (s *scope) Logf(format string, args ...interface{}) {}
func (s *scope) Errorf(format string, args ...interface{}) {
	s.Fatalf(format, args...)
}
func (s *scope) Fatalf(format string, args ...interface{}) {
	s.close()
	fmt.Fprintf(os.Stderr, "bench: "+format+"\n", args...)
	os.Exit(1)
}

// close runs the clean-ups, last registered first.
func (s *scope) close() {
	for i := len(s.cleanups) - 1; i >= 0; i-- {
		s.cleanups[i]()
	}
	s.cleanups = nil
}

// within runs f in a fresh scope and cleans up after it.
func within(f func(s *scope)) {
	s := &scope{}
	defer s.close()
	f(s)
}

func fail(format string, args ...interface{}) {
	fmt.Fprintf(os.Stderr, "bench: "+format+"\n", args...)
	os.Exit(1)
}

// childPID is the one running child of this process whose executable is
// binary (go-plugin does not hand out the plug-in's PID before it is done).
func childPID(binary string) int {
	want, _ := filepath.EvalSymlinks(binary)
	self := strconv.Itoa(os.Getpid())
	dirs, _ := filepath.Glob("/proc/[0-9]*")
	for _, dir := range dirs {
		stat, err := os.ReadFile(dir + "/stat")
		if err != nil {
			continue
		}
		// pid (comm) state ppid ...: comm may hold blanks, so split after ")".
		rest := strings.Fields(string(stat[strings.LastIndexByte(string(stat), ')')+1:]))
		if len(rest) < 2 || rest[1] != self {
			continue
		}
		if exe, _ := os.Readlink(dir + "/exe"); exe == want {
			pid, _ := strconv.Atoi(filepath.Base(dir))
			return pid
		}
	}
	fail("no child process runs %s", binary)
	return 0
}

// statusKB is a "kB" field of /proc/<pid>/status, e.g. VmHWM (peak resident
// memory) or VmRSS.
func statusKB(pid int, field string) int64 {
	data, err := os.ReadFile(fmt.Sprintf("/proc/%d/status", pid))
	if err != nil {
		fail("reading the status of %d: %v", pid, err)
	}
	for _, line := range strings.Split(string(data), "\n") {
		if strings.HasPrefix(line, field+":") {
			kb, _ := strconv.ParseInt(strings.Fields(line)[1], 10, 64)
			return kb
		}
	}
	fail("no %s in the status of %d", field, pid)
	return 0
}

// cpuTime is the CPU time the process's threads have used so far, summed
// from their schedstat (nanoseconds). Threads that ended are missing, so a
// difference is only sound while the threads stay the same; threads says
// how many there were.
func cpuTime(pid int) (cpu time.Duration, threads int) {
	files, _ := filepath.Glob(fmt.Sprintf("/proc/%d/task/*/schedstat", pid))
	for _, f := range files {
		data, err := os.ReadFile(f)
		if err != nil {
			continue
		}
		ns, _ := strconv.ParseInt(strings.Fields(string(data))[0], 10, 64)
		cpu += time.Duration(ns)
		threads++
	}
	return cpu, threads
}

// Stats summarises repeated measurements.
type Stats struct {
	N                int
	Median, Min, Max float64
}

func summarize(xs []float64) Stats {
	if len(xs) == 0 {
		return Stats{}
	}
	s := append([]float64(nil), xs...)
	sort.Float64s(s)
	med := s[len(s)/2]
	if len(s)%2 == 0 {
		med = (s[len(s)/2-1] + s[len(s)/2]) / 2
	}
	return Stats{N: len(s), Median: med, Min: s[0], Max: s[len(s)-1]}
}

// ms and us turn durations into the unit a figure is shown in.
func ms(ds []time.Duration) []float64 { return scale(ds, time.Millisecond) }
func us(ds []time.Duration) []float64 { return scale(ds, time.Microsecond) }

func scale(ds []time.Duration, unit time.Duration) []float64 {
	out := make([]float64, len(ds))
	for i, d := range ds {
		out[i] = float64(d) / float64(unit)
	}
	return out
}

// mappedObjects counts the distinct shared objects mapped into a process.
func mappedObjects(pid int) int {
	data, err := os.ReadFile(fmt.Sprintf("/proc/%d/maps", pid))
	if err != nil {
		fail("reading the maps of %d: %v", pid, err)
	}
	seen := map[string]bool{}
	for _, line := range strings.Split(string(data), "\n") {
		fields := strings.Fields(line)
		if len(fields) >= 6 && strings.Contains(filepath.Base(fields[5]), ".so") {
			seen[fields[5]] = true
		}
	}
	return len(seen)
}
