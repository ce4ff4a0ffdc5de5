package e2e

// The plug-in as a process: handshake, mutual TLS, companion services,
// schema and provider configuration.

import (
	"bufio"
	"bytes"
	"context"
	"crypto/x509"
	"fmt"
	"net"
	"os"
	"os/exec"
	"path/filepath"
	"strconv"
	"strings"
	"syscall"
	"testing"
	"time"

	"tfdriver"

	"google.golang.org/grpc/codes"
	"google.golang.org/grpc/health/grpc_health_v1"
	"google.golang.org/grpc/status"
)

// Runs the plug-in with env, which it must refuse: exit status 1 and no
// handshake line. Returns what it wrote on stderr.
func runRefused(t *testing.T, env []string) string {
	t.Helper()
	cmd := exec.Command(pluginBinary)
	cmd.Env = env
	var stdout, stderr bytes.Buffer
	cmd.Stdout, cmd.Stderr = &stdout, &stderr
	err := cmd.Run()
	if code := cmd.ProcessState.ExitCode(); code != 1 {
		t.Errorf("exit status %d (%v), want 1", code, err)
	}
	if stdout.Len() != 0 {
		t.Errorf("stdout %q, want nothing", stdout.String())
	}
	return stderr.String()
}

func TestStartedWithoutCookie(t *testing.T) {
	for name, cookie := range map[string]string{"unset": "", "wrong": "TF_PLUGIN_MAGIC_COOKIE=0123"} {
		t.Run(name, func(t *testing.T) {
			env := []string{"PATH=" + os.Getenv("PATH")}
			if cookie != "" {
				env = append(env, cookie)
			}
			stderr := runRefused(t, env)
			if lines := strings.Split(strings.TrimRight(stderr, "\n"), "\n"); len(lines) != 3 {
				t.Errorf("stderr has %d lines, want a three-line notice:\n%s", len(lines), stderr)
			}
		})
	}
}

// A client certificate that is no certificate is refused before the
// handshake line, so Terraform never connects to a plug-in that cannot serve.
func TestRefusesAnUnusableClientCertificate(t *testing.T) {
	_, good, err := tfdriver.NewClientCert()
	if err != nil {
		t.Fatal(err)
	}
	block := func(der string) string {
		return "-----BEGIN CERTIFICATE-----\n" + der + "\n-----END CERTIFICATE-----\n"
	}
	for name, cert := range map[string]string{
		"no PEM":           "not a certificate",
		"wrong label":      strings.ReplaceAll(string(good), "CERTIFICATE", "PUBLIC KEY"),
		"no certificate":   block("MAMCAQU="), // SEQUENCE { INTEGER 5 }
		"truncated base64": block("MIIB"),
	} {
		t.Run(name, func(t *testing.T) {
			stderr := runRefused(t, append(os.Environ(), "TF_PLUGIN_MAGIC_COOKIE="+tfdriver.MagicCookie,
				"PLUGIN_PROTOCOL_VERSIONS=5", "PLUGIN_CLIENT_CERT="+cert))
			if !strings.Contains(stderr, "PLUGIN_CLIENT_CERT holds no PEM certificate") {
				t.Errorf("stderr %q, want the reason", stderr)
			}
		})
	}
}

func TestHandshakeAndMutualTLS(t *testing.T) {
	p, err := tfdriver.Launch(pluginBinary)
	if err != nil {
		t.Fatal(err)
	}
	defer p.Kill()
	f := p.Fields
	socket := f[3]
	if onWindows {
		// As go-plugin on Windows: tcp on 127.0.0.1, a port of the range
		// Launch sets.
		if f[0] != "1" || f[1] != "5" || f[2] != "tcp" || f[4] != "grpc" {
			t.Errorf("handshake line %q, want 1|5|tcp|127.0.0.1:<port>|grpc|<certificate>", p.Line)
		}
		host, port, err := net.SplitHostPort(f[3])
		if n, _ := strconv.Atoi(port); err != nil || host != "127.0.0.1" || n < 10000 || n > 25000 {
			t.Errorf("address %q, want 127.0.0.1:<10000..25000>", f[3])
		}
	} else {
		if f[0] != "1" || f[1] != "5" || f[2] != "unix" || f[4] != "grpc" {
			t.Errorf("handshake line %q, want 1|5|unix|<socket>|grpc|<certificate>", p.Line)
		}
		if st, err := os.Stat(socket); err != nil || st.Mode()&os.ModeSocket == 0 {
			t.Errorf("socket %s: %v", socket, err)
		}
		if st, err := os.Stat(filepath.Dir(socket)); err != nil || st.Mode().Perm() != 0o700 {
			t.Errorf("socket directory: mode %v (%v), want 0700", st.Mode().Perm(), err)
		}
	}
	if err := p.ServerCert.VerifyHostname("localhost"); err != nil {
		t.Errorf("server certificate: %v", err)
	}
	roots := x509.NewCertPool()
	roots.AddCert(p.ServerCert)
	if _, err := p.ServerCert.Verify(x509.VerifyOptions{Roots: roots, DNSName: "localhost"}); err != nil {
		t.Errorf("server certificate does not verify as its own root: %v", err)
	}

	good, err := p.Dial(p.ClientCert)
	if err != nil {
		t.Fatal(err)
	}
	defer good.Close()
	for _, service := range []string{"plugin", ""} {
		resp, err := grpc_health_v1.NewHealthClient(good).Check(context.Background(),
			&grpc_health_v1.HealthCheckRequest{Service: service})
		if err != nil || resp.Status != grpc_health_v1.HealthCheckResponse_SERVING {
			t.Errorf("health of %q: %v %v, want SERVING", service, resp, err)
		}
	}
	if _, err := grpc_health_v1.NewHealthClient(good).Check(context.Background(),
		&grpc_health_v1.HealthCheckRequest{Service: "other"}); status.Code(err) != codes.NotFound {
		t.Errorf("health of an unknown service: %v, want NotFound", err)
	}
	watchCtx, stopWatch := context.WithCancel(context.Background())
	watch, err := grpc_health_v1.NewHealthClient(good).Watch(watchCtx,
		&grpc_health_v1.HealthCheckRequest{Service: "plugin"})
	if err == nil {
		var first *grpc_health_v1.HealthCheckResponse
		if first, err = watch.Recv(); err == nil && first.Status != grpc_health_v1.HealthCheckResponse_SERVING {
			t.Errorf("first status of a watch: %v, want SERVING", first.Status)
		}
	}
	if err != nil {
		t.Errorf("watch: %v", err)
	}
	stopWatch()

	// A client with another certificate (same kind, not the one the plug-in
	// was given) must not get through.
	other, _, err := tfdriver.NewClientCert()
	if err != nil {
		t.Fatal(err)
	}
	foreign, err := p.Dial(other)
	if err != nil {
		t.Fatal(err)
	}
	defer foreign.Close()
	c, cancel := context.WithTimeout(context.Background(), 20*time.Second)
	defer cancel()
	_, err = grpc_health_v1.NewHealthClient(foreign).Check(c, &grpc_health_v1.HealthCheckRequest{Service: "plugin"})
	if status.Code(err) != codes.Unavailable {
		t.Errorf("foreign client: %v, want the connection refused (Unavailable)", err)
	}

	if err := tfdriver.Shutdown(good); err != nil && status.Code(err) != codes.Unavailable {
		t.Errorf("Shutdown: %v", err)
	}
	if code := p.Wait(10 * time.Second); code != 0 {
		t.Errorf("exit status after Shutdown %d, want 0\n%s", code, p.Stderr.String())
	}
	if onWindows {
		return
	}
	if _, err := os.Stat(filepath.Dir(socket)); !os.IsNotExist(err) {
		t.Errorf("socket directory left behind: %v", err)
	}
}

// On Windows the plug-in listens on the first port of PLUGIN_MIN_PORT..
// PLUGIN_MAX_PORT that no one holds, and ends with an error when there is
// none.
func TestWindowsPortRange(t *testing.T) {
	if !onWindows {
		t.Skip("the plug-in serves on a unix socket off Windows")
	}
	// Two ports in a row, the first held here; a range of only the held one.
	var held net.Listener
	var first int
	for port := 58900; port < 59900 && held == nil; port += 2 {
		l, err := net.Listen("tcp", fmt.Sprintf("127.0.0.1:%d", port))
		if err != nil {
			continue
		}
		if free, err := net.Listen("tcp", fmt.Sprintf("127.0.0.1:%d", port+1)); err == nil {
			free.Close()
			held, first = l, port
		} else {
			l.Close()
		}
	}
	if held == nil {
		t.Fatal("no two free ports in a row between 58900 and 59900")
	}
	defer held.Close()
	p, err := tfdriver.Launch(pluginBinary, fmt.Sprintf("PLUGIN_MIN_PORT=%d", first),
		fmt.Sprintf("PLUGIN_MAX_PORT=%d", first+1))
	if err != nil {
		t.Fatal(err)
	}
	defer p.Kill()
	if want := fmt.Sprintf("127.0.0.1:%d", first+1); p.Fields[3] != want {
		t.Errorf("address %q, want %s (the range's first free port)", p.Fields[3], want)
	}
	conn, err := p.Dial(p.ClientCert)
	if err != nil {
		t.Fatal(err)
	}
	defer conn.Close()
	if _, err := grpc_health_v1.NewHealthClient(conn).Check(context.Background(),
		&grpc_health_v1.HealthCheckRequest{Service: "plugin"}); err != nil {
		t.Errorf("health: %v", err)
	}

	_, certPEM, err := tfdriver.NewClientCert()
	if err != nil {
		t.Fatal(err)
	}
	stderr := runRefused(t, append(os.Environ(), "TF_PLUGIN_MAGIC_COOKIE="+tfdriver.MagicCookie,
		"PLUGIN_PROTOCOL_VERSIONS=5", "PLUGIN_CLIENT_CERT="+string(certPEM),
		fmt.Sprintf("PLUGIN_MIN_PORT=%d", first), fmt.Sprintf("PLUGIN_MAX_PORT=%d", first)))
	if want := fmt.Sprintf("no free port on 127.0.0.1 between %d and %d", first, first); !strings.Contains(stderr, want) {
		t.Errorf("stderr %q, want %q", stderr, want)
	}
}

// A plug-in whose parent (Terraform) has gone away must not live on.
func TestEndsWithItsParent(t *testing.T) {
	_, certPEM, err := tfdriver.NewClientCert()
	if err != nil {
		t.Fatal(err)
	}
	// The shell starts the plug-in in the background, prints its PID and
	// exits once its stdin closes, after the plug-in is serving.
	cmd := exec.Command("/bin/sh", "-c", `"$0" & echo $!; read x`, pluginBinary)
	cmd.Env = append(os.Environ(), "TF_PLUGIN_MAGIC_COOKIE="+tfdriver.MagicCookie,
		"PLUGIN_PROTOCOL_VERSIONS=5", "PLUGIN_CLIENT_CERT="+string(certPEM))
	out, err := cmd.StdoutPipe()
	if err != nil {
		t.Fatal(err)
	}
	in, err := cmd.StdinPipe()
	if err != nil {
		t.Fatal(err)
	}
	if err := cmd.Start(); err != nil {
		t.Fatal(err)
	}
	r := bufio.NewReader(out)
	pid := 0
	for i := 0; i < 2; i++ { // the PID and the handshake line, in either order
		line, _ := r.ReadString('\n')
		if n, err := strconv.Atoi(strings.TrimSpace(line)); err == nil {
			pid = n
		}
	}
	in.Close()
	cmd.Wait()
	if pid == 0 {
		t.Fatal("no PID from the shell")
	}
	running := func() bool {
		stat, err := os.ReadFile(fmt.Sprintf("/proc/%d/stat", pid))
		return err == nil && !strings.Contains(string(stat), ") Z ")
	}
	for i := 0; i < 100 && running(); i++ {
		time.Sleep(100 * time.Millisecond)
	}
	if running() {
		syscall.Kill(pid, syscall.SIGKILL)
		t.Error("the plug-in kept running after its parent ended")
	}
}

func TestSchema(t *testing.T) {
	emu.Reset(t)
	p := tfdriver.Start(t, pluginBinary)
	if err := p.Ping(); err != nil {
		t.Errorf("go-plugin Ping: %v", err)
	}
	s, diags := p.GetSchema()
	if diags.HasError() {
		t.Fatal(diags.Err())
	}
	want := map[string]struct {
		description string
		sensitive   bool
	}{
		"api_id":  {"The API identifier for API operations. You can retrieve this\nfrom the Tessaro management console. Can be set via TESSARO_API_ID environment variable.", false},
		"api_key": {"The API key for API operations. You can retrieve this\nfrom the Tessaro management console. Can be set via TESSARO_API_KEY environment variable.", true},
	}
	if len(s.Provider.Attributes) != len(want) {
		t.Errorf("provider attributes %v, want api_id and api_key", s.Provider.Names())
	}
	for name, w := range want {
		a := s.Provider.Attributes[name]
		if a == nil {
			t.Errorf("provider attribute %s missing", name)
			continue
		}
		if a.Description != w.description || a.Sensitive != w.sensitive || !a.Optional || a.Required || a.Computed ||
			string(a.Type) != `"string"` {
			t.Errorf("%s: %+v, want optional string, sensitive %v, description %q", name, a, w.sensitive, w.description)
		}
	}
	for name := range s.Resources {
		if !strings.HasPrefix(name, "tessaro_") {
			t.Errorf("resource type %q lacks the provider prefix", name)
		}
	}
	site := s.Resources["tessaro_site"]
	if site == nil {
		t.Fatal("no tessaro_site")
	}
	if id := site.Attributes["id"]; id == nil || !id.Optional || !id.Computed || string(id.Type) != `"string"` {
		t.Errorf("tessaro_site id: %+v, want an optional computed string", id)
	}
	if reqs := emu.Requests(t); len(reqs) != 0 {
		t.Errorf("GetSchema sent %d requests", len(reqs))
	}
}

func TestConfigure(t *testing.T) {
	const blankID, blankKey = "API Identifier (api_id) must be provided", "API Key (api_key) must be provided"
	wrongKey := "wrong-key-0f3e"
	cases := []struct {
		name     string
		cfg      tfdriver.Values
		env      []string
		wantErr  string   // "" for success
		wantSent []string // api_id values the account check received
	}{
		{"config", tfdriver.Values{"api_id": apiID, "api_key": apiKey}, nil, "", []string{apiID}},
		{"environment", nil, []string{"TESSARO_API_ID=" + apiID, "TESSARO_API_KEY=" + apiKey}, "", []string{apiID}},
		{"config wins", tfdriver.Values{"api_id": apiID}, []string{"TESSARO_API_ID=other-id", "TESSARO_API_KEY=" + apiKey}, "", []string{apiID}},
		{"empty variable is unset", tfdriver.Values{"api_key": apiKey}, []string{"TESSARO_API_ID="}, blankID, nil},
		{"blank id", tfdriver.Values{"api_id": " \t ", "api_key": apiKey}, nil, blankID, nil},
		{"nothing at all", nil, nil, blankID, nil},
		{"blank key", tfdriver.Values{"api_id": apiID, "api_key": "  "}, nil, blankKey, nil},
		{"id sent untrimmed", tfdriver.Values{"api_id": " " + apiID + " ", "api_key": apiKey}, nil,
			"Error from Tessaro service when checking account: ", []string{" " + apiID + " "}},
		{"wrong key", tfdriver.Values{"api_id": apiID, "api_key": wrongKey}, nil,
			`Error from Tessaro service when checking account: {"res":4001,"res_message":"Authentication missing or invalid","debug_info":{"id-info":"999999"}}`,
			[]string{apiID}},
	}
	for _, c := range cases {
		t.Run(c.name, func(t *testing.T) {
			emu.Reset(t)
			p := tfdriver.Start(t, pluginBinary, c.env...)
			diags := p.PrepareProviderConfig(c.cfg)
			if !diags.HasError() {
				diags = append(diags, p.Configure(c.cfg)...)
			}
			err := diags.Err()
			switch {
			case c.wantErr == "" && err != nil:
				t.Errorf("configure: %v", err)
			case c.wantErr != "" && (err == nil || !strings.Contains(err.Error(), c.wantErr)):
				t.Errorf("configure: %v, want an error with %q", err, c.wantErr)
			}
			var sent []string
			for _, r := range emu.Requests(t) {
				if r.Op() != "account" {
					t.Errorf("unexpected request %s", r.Op())
				}
				sent = append(sent, r.Form["api_id"])
			}
			if strings.Join(sent, "|") != strings.Join(c.wantSent, "|") {
				t.Errorf("account checks sent with api_id %q, want %q", sent, c.wantSent)
			}
			noSecrets(t, "plug-in stderr", p.Stderr())
			if strings.Contains(p.Stderr(), wrongKey) || err != nil && strings.Contains(err.Error(), wrongKey) {
				t.Errorf("the wrong key shows up in a log line or the error")
			}
		})
	}
}
