package e2e

import (
	"bytes"
	"flag"
	"fmt"
	"os"
	"os/exec"
	"regexp"
	"strings"
	"sync"
	"time"
)

// The suite's tests run one after another against one emulator, since each
// test resets it. With E2E_SHARDS=n (n > 1) the suite runs as n processes
// of this binary side by side instead, each with every n-th test and an
// emulator of its own on a port of its own (EMULATOR_PORT + 100 × shard,
// which the end-to-end build of the plug-in reads from the environment it
// gets from the driver). A run of chosen tests (-test.run) or a listing
// stays one process.
const shardPortStep = 100

// shardCount is the number of shards to run, or 0 to run the tests here.
func shardCount() int {
	var n int
	if _, err := fmt.Sscan(os.Getenv("E2E_SHARDS"), &n); err != nil || n < 2 {
		return 0
	}
	if os.Getenv("E2E_SHARD") != "" {
		return 0
	}
	for _, name := range []string{"test.run", "test.list"} {
		if f := flag.Lookup(name); f != nil && f.Value.String() != "" {
			return 0
		}
	}
	return n
}

// runShards runs the suite in n shards against emulators from port on and
// returns the exit code: the first failing shard's, else 0. Each shard's
// output is printed whole when it ends.
func runShards(n, port int) int {
	self, err := os.Executable()
	if err != nil {
		fmt.Fprintln(os.Stderr, err)
		return 1
	}
	listing, err := exec.Command(self, "-test.list", ".").Output()
	if err != nil {
		fmt.Fprintf(os.Stderr, "listing the tests: %v\n", err)
		return 1
	}
	groups := make([][]string, n)
	i := 0
	for _, name := range strings.Fields(string(listing)) {
		if strings.HasPrefix(name, "Test") {
			groups[i%n] = append(groups[i%n], regexp.QuoteMeta(name))
			i++
		}
	}

	var mu sync.Mutex
	code := 0
	var wg sync.WaitGroup
	for shard, names := range groups {
		if len(names) == 0 {
			continue
		}
		wg.Add(1)
		go func(shard int, names []string) {
			defer wg.Done()
			args := append([]string{"-test.run", "^(" + strings.Join(names, "|") + ")$"}, os.Args[1:]...)
			cmd := exec.Command(self, args...)
			cmd.Env = append(os.Environ(), fmt.Sprintf("E2E_SHARD=%d", shard),
				fmt.Sprintf("EMULATOR_PORT=%d", port+shard*shardPortStep))
			var out bytes.Buffer
			cmd.Stdout, cmd.Stderr = &out, &out
			start := time.Now()
			err := cmd.Run()
			mu.Lock()
			defer mu.Unlock()
			result := "ok"
			if err != nil {
				result = err.Error()
				if code == 0 {
					code = 1
					if ee, ok := err.(*exec.ExitError); ok && ee.ExitCode() > 0 {
						code = ee.ExitCode()
					}
				}
			}
			fmt.Printf("=== shard %d of %d, emulator port %d, %d tests, %.1fs: %s\n%s",
				shard+1, n, port+shard*shardPortStep, len(names), time.Since(start).Seconds(), result, out.String())
		}(shard, names)
	}
	wg.Wait()
	return code
}
