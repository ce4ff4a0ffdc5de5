// Package tfdriver plays Terraform against a provider plug-in: it starts the
// binary with go-plugin's client exactly as Terraform 1.x does (handshake,
// automatic mutual TLS), speaks tfplugin5 with values in MessagePack, runs
// Terraform's RPC sequence for each command and applies Terraform's own
// checks to what comes back. See README.md for the API in one page.
package tfdriver

import (
	"context"
	"errors"
	"net"
	"os"
	"os/exec"
	"strings"
	"sync"
	"testing"

	"gen/tfplugin5"

	hclog "github.com/hashicorp/go-hclog"
	plugin "github.com/hashicorp/go-plugin"
	"google.golang.org/grpc"
)

// MagicCookie is the handshake value Terraform puts into the plug-in's
// environment under TF_PLUGIN_MAGIC_COOKIE.
const MagicCookie = "d602bf8f470bc67ca7faa0386276bbdd4330efaf76d1a219cb4d6991ca9872b2"

// Handshake is Terraform's go-plugin handshake for providers.
var Handshake = plugin.HandshakeConfig{
	ProtocolVersion:  5,
	MagicCookieKey:   "TF_PLUGIN_MAGIC_COOKIE",
	MagicCookieValue: MagicCookie,
}

// providerPlugin hands out a tfplugin5 client, as Terraform's GRPCProviderPlugin.
type providerPlugin struct{ plugin.NetRPCUnsupportedPlugin }

func (providerPlugin) GRPCServer(*plugin.GRPCBroker, *grpc.Server) error {
	return errors.New("tfdriver only plays the client")
}

func (providerPlugin) GRPCClient(_ context.Context, _ *plugin.GRPCBroker, c *grpc.ClientConn) (interface{}, error) {
	return tfplugin5.NewProviderClient(c), nil
}

// protocol6Plugin is offered only so that the plug-in sees "5,6" in
// PLUGIN_PROTOCOL_VERSIONS as Terraform 1.x sends it; choosing 6 is an error.
type protocol6Plugin struct{ providerPlugin }

func (protocol6Plugin) GRPCClient(context.Context, *plugin.GRPCBroker, *grpc.ClientConn) (interface{}, error) {
	return nil, errors.New("plug-in chose protocol 6; this provider serves protocol 5")
}

// Provider is one running plug-in process (one Terraform graph walk).
type Provider struct {
	RPC tfplugin5.ProviderClient
	// BeforeWriteOnly plays a Terraform before 1.11 (1.10): its
	// ValidateResourceTypeConfig carries no client capabilities, so it does
	// not allow write-only attributes. Terraform 1.11 and later allow them.
	BeforeWriteOnly bool

	t      testing.TB
	schema *Schema
	Conn   *grpc.ClientConn
	client *plugin.Client
	proto  plugin.ClientProtocol
	stderr *Output
	hclog  *Output // go-plugin's own warnings
}

// Output collects a process's stderr lines; safe for concurrent use.
type Output struct {
	mu  sync.Mutex
	buf strings.Builder
}

func (o *Output) Write(p []byte) (int, error) {
	o.mu.Lock()
	defer o.mu.Unlock()
	return o.buf.Write(p)
}

// String is everything written so far.
func (o *Output) String() string {
	o.mu.Lock()
	defer o.mu.Unlock()
	return o.buf.String()
}

// providerEnv are variables the plug-in reads; the driver's own values never
// leak into a plug-in process, only those a test passes.
var providerEnv = []string{"TESSARO_API_ID", "TESSARO_API_KEY"}

var envMu sync.Mutex

// Start runs the plug-in binary as Terraform does and connects to it. env
// holds extra "KEY=VALUE" entries for the process (Terraform passes its whole
// environment on; go-plugin adds the driver's environment after these, so a
// key named here is removed from the driver's own environment first).
// The process is stopped when the test ends.
func Start(t testing.TB, binary string, env ...string) *Provider {
	t.Helper()
	p, err := start(binary, env, nil)
	if err == nil {
		p.t = t
	}
	if err != nil {
		t.Fatalf("starting %s: %v", binary, err)
	}
	t.Cleanup(func() {
		p.Stop()
		if t.Failed() {
			t.Logf("plug-in stderr:\n%s", p.Stderr())
		}
	})
	return p
}

func start(binary string, env []string, stderr *Output) (*Provider, error) {
	envMu.Lock()
	for _, name := range providerEnv {
		os.Unsetenv(name)
	}
	for _, kv := range env {
		os.Unsetenv(strings.SplitN(kv, "=", 2)[0])
	}
	envMu.Unlock()
	if stderr == nil {
		stderr = &Output{}
	}
	logs := &Output{}
	cmd := exec.Command(binary)
	cmd.Env = append([]string{}, env...)
	client := plugin.NewClient(&plugin.ClientConfig{
		HandshakeConfig: Handshake,
		VersionedPlugins: map[int]plugin.PluginSet{
			5: {"provider": providerPlugin{}},
			6: {"provider": protocol6Plugin{}},
		},
		Cmd:              cmd,
		AllowedProtocols: []plugin.Protocol{plugin.ProtocolGRPC},
		AutoMTLS:         true,
		Stderr:           stderr,
		Logger:           hclog.New(&hclog.LoggerOptions{Output: logs, Level: hclog.Warn}),
	})
	return connect(client, stderr, logs)
}

// connect dispenses the tfplugin5 client of a started or attached plug-in.
func connect(client *plugin.Client, stderr, logs *Output) (*Provider, error) {
	proto, err := client.Client()
	if err != nil {
		client.Kill()
		return nil, err
	}
	raw, err := proto.Dispense("provider")
	if err != nil {
		client.Kill()
		return nil, err
	}
	return &Provider{
		RPC:    raw.(tfplugin5.ProviderClient),
		Conn:   proto.(*plugin.GRPCClient).Conn,
		client: client,
		proto:  proto,
		stderr: stderr,
		hclog:  logs,
	}, nil
}

// Ping runs go-plugin's health check (grpc.health.v1, service "plugin").
func (p *Provider) Ping() error { return p.proto.Ping() }

// Stderr is what the plug-in has written to stderr so far.
func (p *Provider) Stderr() string { return p.stderr.String() }

// Stop ends the process as Terraform does at the end of a walk: the
// Shutdown RPC, up to 2 s for the process to exit, then SIGKILL, which
// fails the test.
func (p *Provider) Stop() {
	p.client.Kill()
	if strings.Contains(p.hclog.String(), "plugin failed to exit gracefully") && p.t != nil {
		p.t.Errorf("the plug-in did not exit within 2 s of Shutdown and was killed")
	}
}

// Exited tells whether the process has ended.
func (p *Provider) Exited() bool { return p.client.Exited() }

// Attach connects to a plug-in that serves on its own (debug mode) the way
// Terraform does with TF_REATTACH_PROVIDERS: plaintext gRPC on the given
// unix socket, no cookie, no process of its own.
func Attach(socket string, pid int) (*Provider, error) {
	logs := &Output{}
	client := plugin.NewClient(&plugin.ClientConfig{
		HandshakeConfig: Handshake,
		Plugins:         plugin.PluginSet{"provider": providerPlugin{}},
		Reattach: &plugin.ReattachConfig{
			Protocol: plugin.ProtocolGRPC,
			Addr:     &net.UnixAddr{Name: socket, Net: "unix"},
			Pid:      pid,
		},
		AllowedProtocols: []plugin.Protocol{plugin.ProtocolGRPC},
		Logger:           hclog.New(&hclog.LoggerOptions{Output: logs, Level: hclog.Warn}),
	})
	return connect(client, &Output{}, logs)
}
