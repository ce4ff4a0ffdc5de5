package e2e

// Debug mode: the plug-in serves on its own and tells the developer the
// TF_REATTACH_PROVIDERS value with which Terraform attaches to it.

import (
	"bufio"
	"context"
	"encoding/json"
	"os"
	"os/exec"
	"strings"
	"syscall"
	"testing"
	"time"

	"gen/tfplugin5"
	"tfdriver"
)

type reattach struct {
	Protocol        string
	ProtocolVersion int
	Pid             int
	Test            bool
	Addr            struct{ Network, String string }
}

func TestDebugModeServesForReattach(t *testing.T) {
	cmd := exec.Command(pluginBinary, "-debug")
	cmd.Env = []string{"PATH=" + os.Getenv("PATH")} // no cookie: Terraform sends none when attaching
	stdout, err := cmd.StdoutPipe()
	if err != nil {
		t.Fatal(err)
	}
	if err := cmd.Start(); err != nil {
		t.Fatal(err)
	}
	defer cmd.Process.Kill()

	const prefix = "TF_REATTACH_PROVIDERS='"
	var value string
	lines := bufio.NewScanner(stdout)
	for value == "" && lines.Scan() {
		if i := strings.Index(lines.Text(), prefix); i >= 0 {
			value = strings.TrimSuffix(lines.Text()[i+len(prefix):], "'")
		}
	}
	go func() {
		for lines.Scan() {
		}
	}()
	var providers map[string]reattach
	if err := json.Unmarshal([]byte(value), &providers); err != nil {
		t.Fatalf("TF_REATTACH_PROVIDERS value %q: %v", value, err)
	}
	r, ok := providers["registry.terraform.io/tessaro/tessaro"]
	if !ok || len(providers) != 1 {
		t.Fatalf("keys of %s, want the one full provider address", value)
	}
	if r.Protocol != "grpc" || r.ProtocolVersion != 5 || r.Pid != cmd.Process.Pid || !r.Test ||
		r.Addr.Network != "unix" {
		t.Errorf("reattach entry %+v", r)
	}

	p, err := tfdriver.Attach(r.Addr.String, r.Pid)
	if err != nil {
		t.Fatal(err)
	}
	ctx, cancel := context.WithTimeout(context.Background(), 10*time.Second)
	defer cancel()
	schema, err := p.RPC.GetSchema(ctx, &tfplugin5.GetProviderSchema_Request{})
	if err != nil {
		t.Fatal(err)
	}
	if _, ok := schema.ResourceSchemas["tessaro_site"]; !ok {
		t.Errorf("attached schema lacks tessaro_site")
	}

	// Ctrl-C ends a provider served by hand.
	cmd.Process.Signal(syscall.SIGINT)
	done := make(chan error, 1)
	go func() { done <- cmd.Wait() }()
	select {
	case err := <-done:
		if err != nil {
			t.Errorf("exit after Ctrl-C: %v, want status 0", err)
		}
	case <-time.After(10 * time.Second):
		t.Errorf("still serving 10 s after Ctrl-C")
	}
	if _, err := os.Stat(r.Addr.String); !os.IsNotExist(err) {
		t.Errorf("socket %s left behind (%v)", r.Addr.String, err)
	}
}
