package main

// The plug-in's process figures from /proc: its PID, memory, CPU time and
// mapped objects.

import (
	"fmt"
	"os"
	"path/filepath"
	"strconv"
	"strings"
	"time"
)

// childPID is the one running child of this process whose executable is
// binary (go-plugin does not hand out the plug-in's PID), or 0 when there is
// none (e.g. binary is a script that runs the plug-in under a profiler).
func childPID(binary string) int {
	abs, _ := filepath.Abs(binary)
	want, _ := filepath.EvalSymlinks(abs)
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

// cpuSample is a process's CPU time at one moment: per thread from
// schedstat (nanoseconds), and for the whole process, ended threads
// included, user and system time from stat (ticks of 10 ms).
type cpuSample struct {
	threads      map[string]time.Duration
	user, system time.Duration
}

// clockTicks is USER_HZ, the unit of the times in /proc/<pid>/stat.
const clockTicks = 100

func sampleCPU(pid int) cpuSample {
	c := cpuSample{threads: map[string]time.Duration{}}
	files, _ := filepath.Glob(fmt.Sprintf("/proc/%d/task/*/schedstat", pid))
	for _, f := range files {
		if data, err := os.ReadFile(f); err == nil {
			ns, _ := strconv.ParseInt(strings.Fields(string(data))[0], 10, 64)
			c.threads[filepath.Base(filepath.Dir(f))] = time.Duration(ns)
		}
	}
	stat, err := os.ReadFile(fmt.Sprintf("/proc/%d/stat", pid))
	if err != nil {
		fail("reading the stat of %d: %v", pid, err)
	}
	// After "pid (comm) ": state is field 3 of stat, utime 14 and stime 15.
	rest := strings.Fields(string(stat[strings.LastIndexByte(string(stat), ')')+1:]))
	utime, _ := strconv.ParseInt(rest[11], 10, 64)
	stime, _ := strconv.ParseInt(rest[12], 10, 64)
	c.user = time.Duration(utime) * time.Second / clockTicks
	c.system = time.Duration(stime) * time.Second / clockTicks
	return c
}

// cpuUse is the CPU time of one call, averaged over many.
type cpuUse struct {
	total       time.Duration // exact unless a thread ended meanwhile; then from ticks
	exact       bool
	kernelShare float64 // percentage spent in the kernel, from ticks
}

// label names the figure and, when it had to come from ticks, says so.
func (u cpuUse) label(figure string) string {
	if u.exact {
		return figure
	}
	return figure + " (from 10 ms ticks: a thread ended meanwhile)"
}

// since is the CPU time used from start to c per call of n. Ticks are
// charged whole to whoever runs when one falls, which favours neither side
// over many calls but errs for a process that wakes briefly after long
// waits; the per-thread times are exact but lose a thread that ended.
func (c cpuSample) since(start cpuSample, n int) cpuUse {
	var u cpuUse
	ticks := c.user - start.user + c.system - start.system
	if ticks > 0 {
		u.kernelShare = 100 * float64(c.system-start.system) / float64(ticks)
	}
	u.total = ticks
	exact := time.Duration(0)
	for tid, t0 := range start.threads {
		t1, ok := c.threads[tid]
		if !ok {
			u.total /= time.Duration(n)
			return u
		}
		exact += t1 - t0
	}
	for tid, t1 := range c.threads {
		if _, ok := start.threads[tid]; !ok {
			exact += t1
		}
	}
	u.total, u.exact = exact/time.Duration(n), true
	return u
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
