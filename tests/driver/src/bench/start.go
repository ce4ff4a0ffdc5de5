package main

// Start-up: from exec to the handshake line and to the first answered RPC,
// with and without mutual TLS, next to the cost of starting any process.

import (
	"bufio"
	"context"
	"crypto/tls"
	"crypto/x509"
	"encoding/base64"
	"fmt"
	"io"
	"net"
	"os"
	"os/exec"
	"strings"
	"time"

	"tfdriver"

	"google.golang.org/grpc"
	"google.golang.org/grpc/credentials"
	healthpb "google.golang.org/grpc/health/grpc_health_v1"
)

// launchTimes are the moments of one start, counted from exec.
type launchTimes struct {
	line     time.Duration // the handshake line was read
	firstRPC time.Duration // the health check over a fresh connection answered
}

// pluginEnv is what go-plugin's client puts into the plug-in's environment
// (after the client's own); certPEM is empty without TLS.
func pluginEnv(certPEM []byte) []string {
	env := append(os.Environ(),
		"TF_PLUGIN_MAGIC_COOKIE="+tfdriver.MagicCookie,
		"PLUGIN_PROTOCOL_VERSIONS=5,6",
		"PLUGIN_MIN_PORT=10000",
		"PLUGIN_MAX_PORT=25000")
	if len(certPEM) > 0 {
		env = append(env, "PLUGIN_CLIENT_CERT="+string(certPEM))
	}
	return env
}

// startLine execs binary and returns the time to its first stdout line, the
// line, and the process (its stdout drained from then on).
func startLine(binary string, env []string, args ...string) (time.Duration, string, *exec.Cmd) {
	cmd := exec.Command(binary, args...)
	cmd.Env = env
	out, err := cmd.StdoutPipe()
	if err != nil {
		fail("%v", err)
	}
	t0 := time.Now()
	if err := cmd.Start(); err != nil {
		fail("starting %s: %v", binary, err)
	}
	r := bufio.NewReader(out)
	line, err := r.ReadString('\n')
	took := time.Since(t0)
	if err != nil {
		cmd.Process.Kill()
		cmd.Wait()
		fail("%s printed no line: %v", binary, err)
	}
	go io.Copy(io.Discard, r)
	return took, line, cmd
}

// launch times one start of the plug-in as go-plugin starts it; the client
// certificate is made before the clock starts.
func launch(binary string, mtls bool) launchTimes {
	var cert tls.Certificate
	var certPEM []byte
	if mtls {
		var err error
		if cert, certPEM, err = tfdriver.NewClientCert(); err != nil {
			fail("client certificate: %v", err)
		}
	}
	t0 := time.Now()
	lineTime, line, cmd := startLine(binary, pluginEnv(certPEM))
	fields := strings.SplitN(strings.TrimSpace(line), "|", 6)
	if len(fields) != 6 || fields[0] != "1" || fields[1] != "5" || fields[4] != "grpc" {
		cmd.Process.Kill()
		fail("handshake line %q", line)
	}
	conn := dial(fields, cert, mtls)
	c, cancel := context.WithTimeout(context.Background(), time.Minute)
	defer cancel()
	_, err := healthpb.NewHealthClient(conn).Check(c, &healthpb.HealthCheckRequest{Service: "plugin"})
	firstRPC := time.Since(t0)
	if err != nil {
		cmd.Process.Kill()
		fail("health check: %v", err)
	}
	tfdriver.Shutdown(conn)
	conn.Close()
	stopped(cmd)
	return launchTimes{line: lineTime, firstRPC: firstRPC}
}

// dial connects as go-plugin does: over the socket of the handshake line,
// trusting only the certificate it carries.
func dial(fields []string, cert tls.Certificate, mtls bool) *grpc.ClientConn {
	transport := grpc.WithInsecure()
	if mtls {
		der, err := base64.RawStdEncoding.DecodeString(fields[5])
		if err != nil {
			fail("server certificate: %v", err)
		}
		server, err := x509.ParseCertificate(der)
		if err != nil {
			fail("server certificate: %v", err)
		}
		roots := x509.NewCertPool()
		roots.AddCert(server)
		transport = grpc.WithTransportCredentials(credentials.NewTLS(&tls.Config{
			Certificates: []tls.Certificate{cert},
			RootCAs:      roots,
			ServerName:   "localhost",
			MinVersion:   tls.VersionTLS12,
		}))
	}
	network, addr := fields[2], fields[3]
	conn, err := grpc.Dial("unused", transport,
		grpc.WithContextDialer(func(ctx context.Context, _ string) (net.Conn, error) {
			return (&net.Dialer{}).DialContext(ctx, network, addr)
		}))
	if err != nil {
		fail("dial: %v", err)
	}
	return conn
}

// stopped waits for the process to end (as after Shutdown) and kills it
// when it takes longer than Terraform would wait.
func stopped(cmd *exec.Cmd) {
	done := make(chan struct{})
	go func() { cmd.Wait(); close(done) }()
	select {
	case <-done:
	case <-time.After(2 * time.Second):
		cmd.Process.Kill()
		<-done
		fmt.Fprintln(os.Stderr, "bench: the plug-in did not end within 2 s of Shutdown")
	}
}

// floor is the time from exec to the first line of a trivial program.
func floor() time.Duration {
	took, _, cmd := startLine("/bin/echo", pluginEnv(nil), "ready")
	cmd.Wait()
	return took
}

// goPluginStart is what Terraform waits for: go-plugin's client makes its
// certificate, starts the plug-in, reads the handshake and connects.
func goPluginStart(binary string) time.Duration {
	var took time.Duration
	within(func(s *scope) {
		t0 := time.Now()
		p := tfdriver.Start(s, binary)
		took = time.Since(t0)
		p.Stop()
	})
	return took
}
