package tfdriver

import (
	"bufio"
	"bytes"
	"encoding/json"
	"fmt"
	"io"
	"net/http"
	"net/url"
	"os"
	"os/exec"
	"strings"
	"syscall"
	"testing"
	"time"
)

// Emulator is a running tessaro_emulator (the stand-in for the service).
type Emulator struct {
	URL    string // http://HOST:PORT
	APIID  string
	APIKey string
	cmd    *exec.Cmd
}

// StartEmulator starts the emulator binary on 127.0.0.1:port (0: any free
// port) with the credentials it accepts, and waits until it listens. While
// another emulator holds the port (another suite running), it waits for it
// for up to busyWait.
func StartEmulator(binary string, port int, apiID, apiKey string) (*Emulator, error) {
	const busyWait = 10 * time.Minute
	deadline := time.Now().Add(busyWait)
	for {
		e, err := startEmulator(binary, port, apiID, apiKey)
		if err == nil || !strings.Contains(err.Error(), "cannot listen") || time.Now().After(deadline) {
			return e, err
		}
		fmt.Fprintf(os.Stderr, "port %d is busy, waiting for it\n", port)
		time.Sleep(2 * time.Second)
	}
}

func startEmulator(binary string, port int, apiID, apiKey string) (*Emulator, error) {
	cmd := exec.Command(binary, "--host", "127.0.0.1", "--port", fmt.Sprint(port),
		"--api-id", apiID, "--api-key", apiKey)
	// The emulator ends with the driver, even when the driver is killed.
	cmd.SysProcAttr = &syscall.SysProcAttr{Pdeathsig: syscall.SIGKILL}
	out, err := cmd.StdoutPipe()
	if err != nil {
		return nil, err
	}
	var stderr bytes.Buffer
	cmd.Stderr = &stderr
	if err := cmd.Start(); err != nil {
		return nil, err
	}
	line, err := bufio.NewReader(out).ReadString('\n')
	if !strings.HasPrefix(line, "listening on ") {
		cmd.Process.Kill()
		cmd.Wait()
		return nil, fmt.Errorf("emulator did not start (%v): %s", err, strings.TrimSpace(stderr.String()))
	}
	go io.Copy(io.Discard, out)
	addr := strings.TrimSpace(strings.TrimPrefix(line, "listening on "))
	return &Emulator{URL: "http://" + addr, APIID: apiID, APIKey: apiKey, cmd: cmd}, nil
}

// Stop ends the emulator.
func (e *Emulator) Stop() {
	e.cmd.Process.Kill()
	e.cmd.Wait()
}

// Request is one request the emulator received.
type Request struct {
	Method      string            `json:"method"`
	Path        string            `json:"path"`  // e.g. /api/prov/v1/sites/add
	Query       map[string]string `json:"query"` // decoded query string
	Form        map[string]string `json:"form"`  // decoded form (version 1 only)
	Body        string            `json:"body"`  // raw body
	ContentType string            `json:"content_type"`
}

// Op names the operation: the path below /api/prov/v1/ for version 1
// ("sites/add"), else method and path below /api/prov/
// ("PUT v2/sites/1001/rules/7").
func (r Request) Op() string {
	if strings.HasPrefix(r.Path, "/api/prov/v1/") {
		return strings.TrimPrefix(r.Path, "/api/prov/v1/")
	}
	return r.Method + " " + strings.TrimPrefix(r.Path, "/api/prov/")
}

// Fault makes the emulator misbehave for the next Count (default 1)
// requests that match Path (a regex on the path; relative to /api/prov/v1/
// unless it starts with "/"), Method ("" = any) and Form (fields that must
// all match).
type Fault struct {
	Path   string            `json:"path"`
	Method string            `json:"method,omitempty"`
	Form   map[string]string `json:"form,omitempty"`
	Count  int               `json:"count,omitempty"`
	// Kind: "html502" (an HTML error page), "close" (connection closed, no
	// answer), "slow" (the normal answer after Ms milliseconds), "res" (an
	// error answer with Res as its res) or "body" (Body with Status).
	Kind        string      `json:"kind"`
	Ms          int         `json:"ms,omitempty"`
	Res         interface{} `json:"res,omitempty"`
	Body        string      `json:"body,omitempty"`
	Status      int         `json:"status,omitempty"`
	ContentType string      `json:"content_type,omitempty"`
}

func (e *Emulator) do(t testing.TB, method, path string, in, out interface{}) {
	t.Helper()
	var body io.Reader
	if in != nil {
		b, _ := json.Marshal(in)
		body = bytes.NewReader(b)
	}
	req, _ := http.NewRequest(method, e.URL+path, body)
	resp, err := http.DefaultClient.Do(req)
	if err != nil {
		t.Fatalf("emulator %s %s: %v", method, path, err)
	}
	defer resp.Body.Close()
	data, _ := io.ReadAll(resp.Body)
	if resp.StatusCode != 200 {
		t.Fatalf("emulator %s %s: %d %s", method, path, resp.StatusCode, data)
	}
	if out != nil {
		if err := json.Unmarshal(data, out); err != nil {
			t.Fatalf("emulator %s %s: %v", method, path, err)
		}
	}
}

// Reset forgets every site, the request log and pending faults.
func (e *Emulator) Reset(t testing.TB) { t.Helper(); e.do(t, "POST", "/_emulator/reset", nil, nil) }

// Requests is the request log, oldest first.
func (e *Emulator) Requests(t testing.TB) []Request {
	t.Helper()
	var out []Request
	e.do(t, "GET", "/_emulator/requests", nil, &out)
	return out
}

// ClearRequests empties the request log.
func (e *Emulator) ClearRequests(t testing.TB) {
	t.Helper()
	e.do(t, "DELETE", "/_emulator/requests", nil, nil)
}

// Ops lists Op() of every logged request except the credential checks
// ("account"), which every configured plug-in process sends.
func (e *Emulator) Ops(t testing.TB) []string {
	t.Helper()
	var out []string
	for _, r := range e.Requests(t) {
		if r.Op() != "account" {
			out = append(out, r.Op())
		}
	}
	return out
}

// Inject adds faults.
func (e *Emulator) Inject(t testing.TB, faults ...Fault) {
	t.Helper()
	e.do(t, "POST", "/_emulator/fault", faults, nil)
}

// State is the emulator's stored data: {"sites": {"<id>": {"status": ...,
// "data_centers": ..., "vorn_rules": ..., "certificate": ..., "settings":
// ...}}, "next_id": N}.
func (e *Emulator) State(t testing.TB) map[string]interface{} {
	t.Helper()
	var out map[string]interface{}
	e.do(t, "GET", "/_emulator/state", nil, &out)
	return out
}

// Site is the stored data of one site (nil when the emulator has none).
func (e *Emulator) Site(t testing.TB, id string) map[string]interface{} {
	t.Helper()
	site, _ := e.State(t)["sites"].(map[string]interface{})[id].(map[string]interface{})
	return site
}

// ForgetSite removes a site behind the plug-in's back.
func (e *Emulator) ForgetSite(t testing.TB, id int64) {
	t.Helper()
	e.do(t, "POST", "/_emulator/forget", map[string]int64{"site_id": id}, nil)
}

// V1 posts a version 1 operation with the emulator's credentials (as another
// user of the account would, e.g. to change something outside Terraform)
// and returns the decoded answer. The request is logged like any other.
func (e *Emulator) V1(t testing.TB, path string, form map[string]string) map[string]interface{} {
	t.Helper()
	v := url.Values{"api_id": {e.APIID}, "api_key": {e.APIKey}}
	for k, val := range form {
		v.Set(k, val)
	}
	resp, err := http.PostForm(e.URL+"/api/prov/v1/"+path, v)
	if err != nil {
		t.Fatalf("emulator %s: %v", path, err)
	}
	defer resp.Body.Close()
	var out map[string]interface{}
	if err := json.NewDecoder(resp.Body).Decode(&out); err != nil {
		t.Fatalf("emulator %s: %v", path, err)
	}
	return out
}
