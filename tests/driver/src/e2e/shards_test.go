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
// test resets it. With E2E_SHARDS=n (n > 1) the suite runs in n shards side
// by side instead: each shard has an emulator of its own on a port of its
// own (EMULATOR_PORT + 100 × shard, which the end-to-end build of the
// plug-in reads from the environment it gets from the driver) and runs one
// test after another, each in a process of this binary, taking the next
// test not yet run. A run of chosen tests (-test.run) or a listing stays
// one process.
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
// returns the exit code: 1 when a test process failed, else 0. Each test
// process's output is printed whole when it ends.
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
	tests := make(chan string)
	go func() {
		for _, name := range strings.Fields(string(listing)) {
			if strings.HasPrefix(name, "Test") {
				tests <- name
			}
		}
		close(tests)
	}()

	var mu sync.Mutex
	code := 0
	var wg sync.WaitGroup
	for shard := 0; shard < n; shard++ {
		wg.Add(1)
		go func(shard int) {
			defer wg.Done()
			shardPort := port + shard*shardPortStep
			for name := range tests {
				args := append([]string{"-test.run", "^" + regexp.QuoteMeta(name) + "$"}, os.Args[1:]...)
				cmd := exec.Command(self, args...)
				cmd.Env = append(os.Environ(), fmt.Sprintf("E2E_SHARD=%d", shard+1),
					fmt.Sprintf("EMULATOR_PORT=%d", shardPort))
				var out bytes.Buffer
				cmd.Stdout, cmd.Stderr = &out, &out
				start := time.Now()
				err := cmd.Run()
				mu.Lock()
				result := "ok"
				if err != nil {
					result, code = err.Error(), 1
				}
				fmt.Printf("=== %s (shard %d of %d, emulator port %d, %.1fs): %s\n%s",
					name, shard+1, n, shardPort, time.Since(start).Seconds(), result, out.String())
				mu.Unlock()
			}
		}(shard)
	}
	wg.Wait()
	return code
}
