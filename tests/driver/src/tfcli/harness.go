// Package tfcli runs the real Terraform CLI against the end-to-end build of
// the plug-in and the service emulator, offline: a CLI configuration of its
// own whose filesystem mirror holds the plug-in, HOME and every working
// directory in a temporary folder, an emulator per workspace.
package tfcli

import (
	"bytes"
	"context"
	"encoding/json"
	"fmt"
	"io"
	"os"
	"os/exec"
	"path/filepath"
	"regexp"
	"runtime"
	"strconv"
	"strings"
	"sync"
	"sync/atomic"
	"syscall"
	"testing"
	"time"

	"tfdriver"
)

// SkipCode is the exit code of a run without a usable Terraform (CTest's
// SKIP_RETURN_CODE).
const SkipCode = 77

// The emulator's credentials, handed to Terraform as TESSARO_API_ID and
// TESSARO_API_KEY: distinctive, so that a leak is easy to find.
const (
	APIID  = "tf-id-4e1a"
	APIKey = "tf-key-s3cr3t-80b7"
)

// The provider as configurations require it, and where the mirror puts it.
const (
	ProviderSource  = "registry.terraform.io/tessaro/tessaro"
	ProviderVersion = "0.1.0"
)

// Ports of the workspaces' emulators: basePort, basePort+1, ...
const maxEmulators = 100

var (
	terraformPath  string
	version        string // e.g. "1.11.4"
	pluginBinary   string
	emulatorBinary string
	sourceDir      string
	root           string // the suite's temporary folder
	baseEnv        []string
	basePort       int
	nextPort       atomic.Int32
)

// Main prepares the suite and runs it (call it from TestMain and exit with
// its result). It needs PLUGIN_BINARY (the end-to-end build of the plug-in),
// EMULATOR_BINARY, EMULATOR_PORT (the first of the emulators' ports) and
// SOURCE_DIR (the project's root, for examples/); Terraform is $TERRAFORM,
// else terraform on PATH, version 1.5 or later. Without one it prints one
// line and returns SkipCode.
func Main(m *testing.M) int {
	pluginBinary = os.Getenv("PLUGIN_BINARY")
	emulatorBinary = os.Getenv("EMULATOR_BINARY")
	sourceDir = os.Getenv("SOURCE_DIR")
	basePort, _ = strconv.Atoi(os.Getenv("EMULATOR_PORT"))
	if pluginBinary == "" || emulatorBinary == "" || sourceDir == "" || basePort == 0 {
		fmt.Fprintln(os.Stderr, "set PLUGIN_BINARY, EMULATOR_BINARY, EMULATOR_PORT and SOURCE_DIR (see tests/driver/README.md)")
		return 2
	}
	var err error
	if terraformPath, version, err = findTerraform(); err != nil {
		fmt.Println(err)
		return SkipCode
	}
	fmt.Printf("Terraform %s (%s)\n", version, terraformPath)
	if root, err = os.MkdirTemp("", "tfcli-"); err != nil {
		fmt.Fprintln(os.Stderr, err)
		return 1
	}
	defer os.RemoveAll(root)
	if err := writeCLIConfig(); err != nil {
		fmt.Fprintln(os.Stderr, err)
		return 1
	}
	return m.Run()
}

// findTerraform returns the Terraform to use and its version, or the one
// line that says what was looked for.
func findTerraform() (path, ver string, err error) {
	path = os.Getenv("TERRAFORM")
	what := "$TERRAFORM (" + path + ")"
	if path == "" {
		what = "terraform on PATH"
		if path, err = exec.LookPath("terraform"); err != nil {
			return "", "", fmt.Errorf("skipped: no Terraform found ($TERRAFORM is unset, no terraform on PATH)")
		}
	}
	out, err := exec.Command(path, "version", "-json").Output()
	var v struct {
		Version string `json:"terraform_version"`
	}
	if err != nil || json.Unmarshal(out, &v) != nil {
		return "", "", fmt.Errorf("skipped: %s does not run as Terraform: %v", what, err)
	}
	if !AtLeast(v.Version, 1, 5) {
		return "", "", fmt.Errorf("skipped: %s is Terraform %s, 1.5 or later is needed", what, v.Version)
	}
	return path, v.Version, nil
}

// AtLeast tells whether the Terraform version ver is major.minor or later.
func AtLeast(ver string, major, minor int) bool {
	var ma, mi int
	fmt.Sscanf(ver, "%d.%d", &ma, &mi)
	return ma > major || ma == major && mi >= minor
}

// Version is the version of the Terraform the suite runs ("1.11.4").
func Version() string { return version }

// SourceDir is the project's root (examples/ is below it).
func SourceDir() string { return sourceDir }

// writeCLIConfig makes HOME, the filesystem mirror holding the plug-in, the
// shared plugin cache and the CLI configuration that uses them, and the
// environment every Terraform process gets.
func writeCLIConfig() error {
	home := filepath.Join(root, "home")
	mirror := filepath.Join(root, "mirror")
	cache := filepath.Join(root, "plugin-cache")
	pkg := filepath.Join(mirror, ProviderSource, ProviderVersion, runtime.GOOS+"_"+runtime.GOARCH)
	for _, d := range []string{home, pkg, cache} {
		if err := os.MkdirAll(d, 0o755); err != nil {
			return err
		}
	}
	bin, err := filepath.Abs(pluginBinary)
	if err != nil {
		return err
	}
	if err := os.Symlink(bin, filepath.Join(pkg, "terraform-provider-tessaro_v"+ProviderVersion)); err != nil {
		return err
	}
	cfg := filepath.Join(root, "cli.tfrc")
	text := fmt.Sprintf(`provider_installation {
  filesystem_mirror {
    path    = %q
    include = [%q]
  }
}
plugin_cache_dir   = %q
disable_checkpoint = true
`, mirror, ProviderSource, cache)
	if err := os.WriteFile(cfg, []byte(text), 0o644); err != nil {
		return err
	}
	for _, kv := range os.Environ() {
		name := kv[:strings.IndexByte(kv+"=", '=')]
		if strings.HasPrefix(name, "TF_") || strings.HasPrefix(name, "TESSARO_") ||
			strings.HasPrefix(name, "CHECKPOINT_") || name == "HOME" || name == "EMULATOR_PORT" {
			continue
		}
		baseEnv = append(baseEnv, kv)
	}
	baseEnv = append(baseEnv, "HOME="+home, "TF_CLI_CONFIG_FILE="+cfg, "CHECKPOINT_DISABLE=1",
		"TF_IN_AUTOMATION=1", "TF_INPUT=0")
	return nil
}

// Workspace is a working directory with an emulator of its own. Terraform
// runs in Dir with the suite's CLI configuration, TESSARO_API_ID and
// TESSARO_API_KEY set to the emulator's credentials, EMULATOR_PORT (which
// the plug-in reads) and Env.
type Workspace struct {
	Dir string
	Emu *tfdriver.Emulator
	// Env holds extra "KEY=VALUE" entries for Terraform (and so the plug-in);
	// an entry overrides the one it names.
	Env []string

	t    *testing.T
	port int
}

// NewWorkspace starts an emulator of its own (stopped at the end of the
// test) and returns an empty working directory. Tests that use only their
// own workspaces may call t.Parallel().
func NewWorkspace(t *testing.T) *Workspace {
	t.Helper()
	n := int(nextPort.Add(1)) - 1
	if n >= maxEmulators {
		t.Fatalf("more than %d emulators", maxEmulators)
	}
	port := basePort + n
	emu, err := tfdriver.StartEmulator(emulatorBinary, port, APIID, APIKey)
	if err != nil {
		t.Fatal(err)
	}
	t.Cleanup(emu.Stop)
	w := &Workspace{Emu: emu, t: t, port: port}
	w.Dir = w.newDir()
	return w
}

// Another is a second, empty working directory against the same emulator.
func (w *Workspace) Another() *Workspace {
	w.t.Helper()
	return &Workspace{Dir: w.newDir(), Emu: w.Emu, Env: append([]string(nil), w.Env...), t: w.t, port: w.port}
}

var dirSeq atomic.Int32

func (w *Workspace) newDir() string {
	w.t.Helper()
	d := filepath.Join(root, fmt.Sprintf("ws%03d", dirSeq.Add(1)))
	if err := os.MkdirAll(d, 0o755); err != nil {
		w.t.Fatal(err)
	}
	return d
}

// Write writes a file below Dir (directories made as needed).
func (w *Workspace) Write(name, text string) {
	w.t.Helper()
	p := filepath.Join(w.Dir, name)
	if err := os.MkdirAll(filepath.Dir(p), 0o755); err != nil {
		w.t.Fatal(err)
	}
	if err := os.WriteFile(p, []byte(text), 0o644); err != nil {
		w.t.Fatal(err)
	}
}

// Read returns a file below Dir.
func (w *Workspace) Read(name string) string {
	w.t.Helper()
	b, err := os.ReadFile(filepath.Join(w.Dir, name))
	if err != nil {
		w.t.Fatal(err)
	}
	return string(b)
}

// Copy copies the project's directory src (relative to the project's root,
// e.g. "examples/complete") with everything below it into Dir.
func (w *Workspace) Copy(src string) {
	w.t.Helper()
	from := filepath.Join(sourceDir, src)
	err := filepath.Walk(from, func(p string, info os.FileInfo, err error) error {
		if err != nil {
			return err
		}
		rel, _ := filepath.Rel(from, p)
		if info.IsDir() {
			if info.Name() == ".terraform" {
				return filepath.SkipDir
			}
			return os.MkdirAll(filepath.Join(w.Dir, rel), 0o755)
		}
		b, err := os.ReadFile(p)
		if err != nil {
			return err
		}
		return os.WriteFile(filepath.Join(w.Dir, rel), b, 0o644)
	})
	if err != nil {
		w.t.Fatal(err)
	}
}

// Run is the outcome of one Terraform command.
type Run struct {
	Args           []string
	Code           int
	Stdout, Stderr string
}

func (r *Run) String() string {
	return fmt.Sprintf("terraform %s: exit %d\n%s%s", strings.Join(r.Args, " "), r.Code, r.Stdout, r.Stderr)
}

// commandsWithNoColor take -no-color; the harness adds it after them.
var commandsWithNoColor = map[string]bool{"init": true, "validate": true, "plan": true, "apply": true,
	"destroy": true, "show": true, "test": true, "import": true, "refresh": true, "output": true,
	"console": true}

// Command is the Terraform command for args in Dir, not yet started; it
// runs in a process group of its own (see Proc).
func (w *Workspace) Command(args ...string) *exec.Cmd {
	if len(args) > 0 && commandsWithNoColor[args[0]] {
		args = append([]string{args[0], "-no-color"}, args[1:]...)
	}
	cmd := exec.Command(terraformPath, args...)
	cmd.Dir = w.Dir
	cmd.Env = append(append([]string(nil), baseEnv...),
		"TESSARO_API_ID="+APIID, "TESSARO_API_KEY="+APIKey, "EMULATOR_PORT="+strconv.Itoa(w.port))
	cmd.Env = append(cmd.Env, w.Env...)
	cmd.SysProcAttr = &syscall.SysProcAttr{Setpgid: true, Pdeathsig: syscall.SIGKILL}
	return cmd
}

// runLimit bounds one command generously: a hung Terraform fails the test
// instead of the whole run.
const runLimit = 5 * time.Minute

// Run runs Terraform with args in Dir and returns what it did, whatever
// its exit code ("-no-color" is added where the command takes it).
func (w *Workspace) Run(args ...string) *Run {
	w.t.Helper()
	p := w.Start(args...)
	return p.Wait()
}

// Must runs Terraform and fails the test unless it exits 0; it returns
// the standard output.
func (w *Workspace) Must(args ...string) string {
	w.t.Helper()
	r := w.Run(args...)
	if r.Code != 0 {
		w.t.Fatal(r)
	}
	return r.Stdout
}

// Proc is a Terraform process started with Start.
type Proc struct {
	Cmd            *exec.Cmd
	run            *Run
	stdout, stderr syncBuffer
	done           chan struct{}
	t              *testing.T
}

// Start starts Terraform with args in Dir in a process group of its own
// (Terraform and its plug-in processes), as a terminal would run it.
func (w *Workspace) Start(args ...string) *Proc {
	w.t.Helper()
	cmd := w.Command(args...)
	p := &Proc{Cmd: cmd, run: &Run{Args: cmd.Args[1:]}, done: make(chan struct{}), t: w.t}
	cmd.Stdout, cmd.Stderr = &p.stdout, &p.stderr
	if err := cmd.Start(); err != nil {
		w.t.Fatal(err)
	}
	go func() {
		ctx, cancel := context.WithTimeout(context.Background(), runLimit)
		defer cancel()
		waited := make(chan error, 1)
		go func() { waited <- cmd.Wait() }()
		select {
		case <-waited:
		case <-ctx.Done():
			syscall.Kill(-cmd.Process.Pid, syscall.SIGKILL)
			<-waited
			p.stderr.Write([]byte(fmt.Sprintf("\n(killed after %s)\n", runLimit)))
		}
		close(p.done)
	}()
	return p
}

// Signal sends sig to the process group (Terraform and the plug-ins it
// started), as Ctrl-C in a terminal does with SIGINT.
func (p *Proc) Signal(sig syscall.Signal) error { return syscall.Kill(-p.Cmd.Process.Pid, sig) }

// Output is what the process has written so far (standard output, then
// standard error).
func (p *Proc) Output() string { return p.stdout.String() + p.stderr.String() }

// WaitFor waits until the output matches re or the process ended; it
// fails the test after limit.
func (p *Proc) WaitFor(re *regexp.Regexp, limit time.Duration) {
	p.t.Helper()
	deadline := time.Now().Add(limit)
	for !re.MatchString(p.Output()) {
		select {
		case <-p.done:
			if re.MatchString(p.Output()) {
				return
			}
			p.t.Fatalf("terraform ended before %q:\n%s", re, p.Output())
		case <-time.After(20 * time.Millisecond):
		}
		if time.Now().After(deadline) {
			p.t.Fatalf("no %q within %s:\n%s", re, limit, p.Output())
		}
	}
}

// Wait waits for the process to end and returns what it did.
func (p *Proc) Wait() *Run {
	<-p.done
	p.run.Code = p.Cmd.ProcessState.ExitCode()
	p.run.Stdout, p.run.Stderr = p.stdout.String(), p.stderr.String()
	return p.run
}

type syncBuffer struct {
	mu sync.Mutex
	b  bytes.Buffer
}

func (s *syncBuffer) Write(b []byte) (int, error) {
	s.mu.Lock()
	defer s.mu.Unlock()
	return s.b.Write(b)
}

func (s *syncBuffer) String() string {
	s.mu.Lock()
	defer s.mu.Unlock()
	return s.b.String()
}

var _ io.Writer = (*syncBuffer)(nil)
