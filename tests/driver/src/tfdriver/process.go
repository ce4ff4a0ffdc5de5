package tfdriver

// The plug-in started by hand rather than through go-plugin, for tests of
// the handshake and the transport themselves.

import (
	"bufio"
	"context"
	"crypto/ecdsa"
	"crypto/elliptic"
	"crypto/rand"
	"crypto/tls"
	"crypto/x509"
	"crypto/x509/pkix"
	"encoding/base64"
	"encoding/pem"
	"fmt"
	"io"
	"math/big"
	"net"
	"os"
	"os/exec"
	"strings"
	"syscall"
	"time"

	"google.golang.org/grpc"
	"google.golang.org/grpc/credentials"
	"google.golang.org/protobuf/types/known/emptypb"
)

// Process is a plug-in process started with go-plugin's environment and a
// client certificate of its own.
type Process struct {
	Cmd        *exec.Cmd
	Line       string   // the handshake line as printed
	Fields     []string // its fields
	ServerCert *x509.Certificate
	ClientCert tls.Certificate
	Stderr     *Output
	done       chan error
}

// NewClientCert makes a certificate like go-plugin's client certificate
// (ECDSA P-521, self-signed, CN and SAN localhost).
func NewClientCert() (tls.Certificate, []byte, error) {
	key, err := ecdsa.GenerateKey(elliptic.P521(), rand.Reader)
	if err != nil {
		return tls.Certificate{}, nil, err
	}
	sn, _ := rand.Int(rand.Reader, new(big.Int).Lsh(big.NewInt(1), 128))
	tmpl := &x509.Certificate{
		Subject:               pkix.Name{CommonName: "localhost"},
		DNSNames:              []string{"localhost"},
		ExtKeyUsage:           []x509.ExtKeyUsage{x509.ExtKeyUsageClientAuth, x509.ExtKeyUsageServerAuth},
		KeyUsage:              x509.KeyUsageDigitalSignature | x509.KeyUsageKeyEncipherment | x509.KeyUsageKeyAgreement | x509.KeyUsageCertSign,
		BasicConstraintsValid: true,
		IsCA:                  true,
		SerialNumber:          sn,
		NotBefore:             time.Now().Add(-30 * time.Second),
		NotAfter:              time.Now().Add(262980 * time.Hour),
	}
	der, err := x509.CreateCertificate(rand.Reader, tmpl, tmpl, key.Public(), key)
	if err != nil {
		return tls.Certificate{}, nil, err
	}
	keyDER, err := x509.MarshalECPrivateKey(key)
	if err != nil {
		return tls.Certificate{}, nil, err
	}
	certPEM := pem.EncodeToMemory(&pem.Block{Type: "CERTIFICATE", Bytes: der})
	keyPEM := pem.EncodeToMemory(&pem.Block{Type: "EC PRIVATE KEY", Bytes: keyDER})
	cert, err := tls.X509KeyPair(certPEM, keyPEM)
	return cert, certPEM, err
}

// Launch starts the binary as go-plugin does with automatic mutual TLS
// (cookie, PLUGIN_PROTOCOL_VERSIONS, port range, PLUGIN_CLIENT_CERT, plus
// env) and reads the handshake line. Kill the process when done.
func Launch(binary string, env ...string) (*Process, error) {
	cert, certPEM, err := NewClientCert()
	if err != nil {
		return nil, err
	}
	p := &Process{Cmd: exec.Command(binary), ClientCert: cert, Stderr: &Output{}, done: make(chan error, 1)}
	p.Cmd.Env = append(os.Environ(),
		"TF_PLUGIN_MAGIC_COOKIE="+MagicCookie,
		"PLUGIN_PROTOCOL_VERSIONS=5,6",
		"PLUGIN_MIN_PORT=10000",
		"PLUGIN_MAX_PORT=25000",
		"PLUGIN_CLIENT_CERT="+string(certPEM))
	p.Cmd.Env = append(p.Cmd.Env, env...)
	p.Cmd.Stderr = p.Stderr
	stdout, err := p.Cmd.StdoutPipe()
	if err != nil {
		return nil, err
	}
	if err := p.Cmd.Start(); err != nil {
		return nil, err
	}
	lines := make(chan string, 1)
	go func() {
		r := bufio.NewReader(stdout)
		line, _ := r.ReadString('\n')
		lines <- line
		io.Copy(io.Discard, r)
		p.done <- p.Cmd.Wait()
	}()
	select {
	case p.Line = <-lines:
	case <-time.After(time.Minute):
		p.Kill()
		return nil, fmt.Errorf("no handshake line within a minute")
	}
	p.Fields = strings.SplitN(strings.TrimSpace(p.Line), "|", 6)
	if len(p.Fields) != 6 {
		p.Kill()
		return nil, fmt.Errorf("handshake line %q has %d fields", p.Line, len(p.Fields))
	}
	der, err := base64.RawStdEncoding.DecodeString(p.Fields[5])
	if err == nil {
		p.ServerCert, err = x509.ParseCertificate(der)
	}
	if err != nil {
		p.Kill()
		return nil, fmt.Errorf("server certificate in %q: %v", p.Line, err)
	}
	return p, nil
}

// Dial connects over the socket of the handshake line, presenting cert and
// trusting only the server certificate of the handshake, as go-plugin does.
// gRPC connects lazily: a refused handshake shows at the first RPC.
func (p *Process) Dial(cert tls.Certificate) (*grpc.ClientConn, error) {
	roots := x509.NewCertPool()
	roots.AddCert(p.ServerCert)
	creds := credentials.NewTLS(&tls.Config{
		Certificates: []tls.Certificate{cert},
		RootCAs:      roots,
		ServerName:   "localhost",
		MinVersion:   tls.VersionTLS12,
	})
	network, addr := p.Fields[2], p.Fields[3]
	return grpc.Dial("unused",
		grpc.WithTransportCredentials(creds),
		grpc.WithContextDialer(func(ctx context.Context, _ string) (net.Conn, error) {
			return (&net.Dialer{}).DialContext(ctx, network, addr)
		}))
}

// Shutdown calls plugin.GRPCController/Shutdown (its messages are empty, so
// google.protobuf.Empty stands in for plugin.Empty).
func Shutdown(conn *grpc.ClientConn) error {
	c, cancel := ctx()
	defer cancel()
	return conn.Invoke(c, "/plugin.GRPCController/Shutdown", &emptypb.Empty{}, &emptypb.Empty{})
}

// Wait waits up to timeout for the process to end and returns its exit code
// (-1 when it did not end in time or was killed by a signal).
func (p *Process) Wait(timeout time.Duration) int {
	select {
	case <-p.done:
		p.done <- nil // later calls return at once
		return p.Cmd.ProcessState.ExitCode()
	case <-time.After(timeout):
		return -1
	}
}

// Kill ends the process: SIGTERM, on which the plug-in removes its socket
// directory and exits, then SIGKILL if it has not ended within 10 s.
func (p *Process) Kill() {
	p.Cmd.Process.Signal(syscall.SIGTERM)
	if p.Wait(10*time.Second) == -1 {
		p.Cmd.Process.Kill()
	}
}
