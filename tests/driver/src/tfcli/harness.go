// Package tfcli runs a real Terraform or OpenTofu CLI against the
// end-to-end build of the plug-in and the service emulator, offline: a CLI
// configuration of its own whose filesystem mirror holds the plug-in, HOME
// and every working directory in a temporary folder, an emulator per
// workspace.
package tfcli

import (
	"archive/zip"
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

// The emulator's credentials, handed to the CLI as TESSARO_API_ID and
// TESSARO_API_KEY: distinctive, so that a leak is easy to find.
const (
	APIID  = "tf-id-4e1a"
	APIKey = "tf-key-s3cr3t-80b7"
)

// The provider as configurations require it ("tessaro/tessaro", which each
// CLI completes with its own registry host), and the hosts the mirror
// serves it under.
const (
	ProviderSource  = "tessaro/tessaro"
	ProviderVersion = "0.1.0"
)

var providerHosts = []string{"registry.terraform.io", "registry.opentofu.org"}

// Ports of the workspaces' emulators: basePort, basePort+10, ... The step
// keeps them apart from those of another build's suite, whose base differs
// by one or two (the sanitizer builds).
const (
	maxEmulators = 100
	portStep     = 10
)

// CLI is the program the suite drives.
type CLI struct {
	Name    string // "Terraform" or "OpenTofu", as its version line starts
	Command string // what users type: "terraform" or "tofu"
	Version string // e.g. "1.15.9"
	Path    string
}

var (
	cli            CLI
	pluginBinary   string
	emulatorBinary string
	sourceDir      string
	root           string // the suite's temporary folder
	baseEnv        []string
	basePort       int
	nextPort       atomic.Int32
)

// Main prepares the suite and runs it (call it from TestMain and exit with
// its result). It needs TERRAFORM (the CLI: Terraform 1.5 or later, or
// OpenTofu 1.6 or later), PLUGIN_BINARY (the end-to-end build of the
// plug-in; PLUGIN_PLATFORM names its platform when it is another one's,
// windows_amd64 for tests/windows/run.sh), EMULATOR_BINARY, EMULATOR_PORT (the first of the emulators'
// ports) and SOURCE_DIR (the project's root, for examples/). A CLI that is
// missing or does not run fails the suite with one line naming it.
func Main(m *testing.M) int {
	pluginBinary = os.Getenv("PLUGIN_BINARY")
	emulatorBinary = os.Getenv("EMULATOR_BINARY")
	sourceDir = os.Getenv("SOURCE_DIR")
	basePort, _ = strconv.Atoi(os.Getenv("EMULATOR_PORT"))
	if pluginBinary == "" || emulatorBinary == "" || sourceDir == "" || basePort == 0 {
		fmt.Fprintln(os.Stderr, "set TERRAFORM, PLUGIN_BINARY, EMULATOR_BINARY, EMULATOR_PORT and SOURCE_DIR (see tests/driver/README.md)")
		return 2
	}
	var err error
	if cli, err = findCLI(os.Getenv("TERRAFORM")); err != nil {
		fmt.Println(err)
		return 1
	}
	fmt.Printf("%s %s (%s)\n", cli.Name, cli.Version, cli.Path)
	if root, err = os.MkdirTemp("", "tfcli-"); err != nil {
		fmt.Fprintln(os.Stderr, err)
		return 1
	}
	defer os.RemoveAll(root)
	if err := writeCLIConfig(); err != nil {
		fmt.Fprintln(os.Stderr, err)
		return 1
	}
	if err := checkMirror(); err != nil {
		fmt.Fprintln(os.Stderr, err)
		return 1
	}
	return m.Run()
}

// checkMirror runs one init before the tests, so that a mirror the CLI
// cannot install from fails the suite once, in the CLI's words.
func checkMirror() error {
	dir := filepath.Join(root, "mirror-init")
	if err := os.MkdirAll(dir, 0o755); err != nil {
		return err
	}
	text := fmt.Sprintf(`terraform {
  required_providers {
    tessaro = {
      source  = %q
      version = %q
    }
  }
}
`,
		ProviderSource, ProviderVersion)
	if err := os.WriteFile(filepath.Join(dir, "main.tf"), []byte(text), 0o644); err != nil {
		return err
	}
	cmd := exec.Command(cli.Path, "init", "-no-color")
	cmd.Dir, cmd.Env = dir, baseEnv
	if out, err := cmd.CombinedOutput(); err != nil {
		return fmt.Errorf("%s init with the plug-in's mirror: %v\n%s", cli.Command, err, out)
	}
	return nil
}

// cliKinds are the CLIs the suite knows, by the first word of the version
// line; both print their version as terraform_version in `version -json`.
var cliKinds = []struct {
	CLI
	major, minor int // the oldest release the suite runs
}{
	{CLI{Name: "Terraform", Command: "terraform"}, 1, 5},
	{CLI{Name: "OpenTofu", Command: "tofu"}, 1, 6},
}

// findCLI tells which CLI path is and its version, or returns the one line
// that says why it cannot be used.
func findCLI(path string) (CLI, error) {
	if path == "" {
		return CLI{}, fmt.Errorf("FAIL: no CLI: set TERRAFORM to a terraform or tofu executable")
	}
	what := "TERRAFORM=" + path
	if _, err := exec.LookPath(path); err != nil {
		return CLI{}, fmt.Errorf("FAIL: %s: no such executable (scripts/install-clis.sh installs the CLIs the tests run)", what)
	}
	env := []string{"CHECKPOINT_DISABLE=1", "HOME=" + os.TempDir(), "PATH=" + os.Getenv("PATH")}
	text := exec.Command(path, "version")
	text.Env = env
	line, err := text.Output()
	js := exec.Command(path, "version", "-json")
	js.Env = env
	out, jerr := js.Output()
	var v struct {
		Version string `json:"terraform_version"`
	}
	if err := firstErr(err, jerr); err != nil {
		return CLI{}, fmt.Errorf("FAIL: %s does not run as Terraform or OpenTofu: %v", what, err)
	}
	if json.Unmarshal(out, &v) != nil || v.Version == "" {
		return CLI{}, fmt.Errorf("FAIL: %s prints no terraform_version in `version -json`: %q", what, out)
	}
	first, _, _ := strings.Cut(string(line), " ")
	for _, k := range cliKinds {
		if k.Name != first {
			continue
		}
		c := k.CLI
		c.Version, c.Path = v.Version, path
		if !AtLeast(c.Version, k.major, k.minor) {
			return CLI{}, fmt.Errorf("FAIL: %s is %s %s, the suite needs %d.%d or later", what, c.Name, c.Version, k.major, k.minor)
		}
		return c, nil
	}
	return CLI{}, fmt.Errorf("FAIL: %s is neither Terraform nor OpenTofu: %q", what, strings.SplitN(string(line), "\n", 2)[0])
}

func firstErr(errs ...error) error {
	for _, err := range errs {
		if err != nil {
			return err
		}
	}
	return nil
}

// AtLeast tells whether the version ver ("1.15.9") is major.minor or later.
func AtLeast(ver string, major, minor int) bool {
	var ma, mi int
	fmt.Sscanf(ver, "%d.%d", &ma, &mi)
	return ma > major || ma == major && mi >= minor
}

// Program is the CLI the suite runs.
func Program() CLI { return cli }

// SourceDir is the project's root (examples/ is below it).
func SourceDir() string { return sourceDir }

// writeCLIConfig makes HOME, the filesystem mirror holding the plug-in
// under each registry host and the CLI configuration that uses it, and the
// environment every CLI process gets. Each init links the plug-in's
// directory of the mirror into its working directory: nothing that inits
// side by side share is written (a plugin cache would be, by OpenTofu's
// inits even where it holds the plug-in already).
func writeCLIConfig() error {
	home := filepath.Join(root, "home")
	mirror := filepath.Join(root, "mirror")
	bin, err := filepath.Abs(pluginBinary)
	if err != nil {
		return err
	}
	var include []string
	if err := os.MkdirAll(home, 0o755); err != nil {
		return err
	}
	for _, host := range providerHosts {
		if platform := os.Getenv("PLUGIN_PLATFORM"); platform != "" {
			// Another platform's build (windows_amd64 under Wine): its
			// package, the zip a registry serves, in the packed layout.
			if err := writePackage(filepath.Join(mirror, host, ProviderSource), platform, bin); err != nil {
				return err
			}
		} else {
			pkg := filepath.Join(mirror, host, ProviderSource, ProviderVersion, runtime.GOOS+"_"+runtime.GOARCH)
			if err := os.MkdirAll(pkg, 0o755); err != nil {
				return err
			}
			if err := os.Symlink(bin, filepath.Join(pkg, "terraform-provider-tessaro_v"+ProviderVersion)); err != nil {
				return err
			}
		}
		include = append(include, strconv.Quote(host+"/"+ProviderSource))
	}
	// Shell steps (Sh) find this CLI by the name users type.
	bindir := filepath.Join(root, "bin")
	if err := os.MkdirAll(bindir, 0o755); err != nil {
		return err
	}
	if err := os.Symlink(cli.Path, filepath.Join(bindir, cli.Command)); err != nil {
		return err
	}
	cfg := filepath.Join(root, "cli.tfrc")
	text := fmt.Sprintf(`provider_installation {
  filesystem_mirror {
    path    = %q
    include = [%s]
  }
}
disable_checkpoint = true
`, mirror, strings.Join(include, ", "))
	if err := os.WriteFile(cfg, []byte(text), 0o644); err != nil {
		return err
	}
	for _, kv := range os.Environ() {
		name := kv[:strings.IndexByte(kv+"=", '=')]
		if strings.HasPrefix(name, "TF_") || strings.HasPrefix(name, "TOFU_") || strings.HasPrefix(name, "TESSARO_") ||
			strings.HasPrefix(name, "CHECKPOINT_") || name == "HOME" || name == "EMULATOR_PORT" || name == "TERRAFORM" {
			continue
		}
		if name == "PATH" {
			kv = "PATH=" + bindir + string(os.PathListSeparator) + kv[len("PATH="):]
		}
		baseEnv = append(baseEnv, kv)
	}
	baseEnv = append(baseEnv, "HOME="+home, "TF_CLI_CONFIG_FILE="+cfg, "CHECKPOINT_DISABLE=1",
		"TF_IN_AUTOMATION=1", "TF_INPUT=0")
	// Under Wine (8.0) one of Terraform's connections to the plug-in was
	// seen failing now and then ("Endpoint read failed", the plug-in still
	// up) when Terraform made several calls at once; the driver's
	// concurrent tests against the same Windows plug-in pass. There
	// Terraform makes one call at a time.
	if os.Getenv("PLUGIN_PLATFORM") != "" {
		for _, c := range []string{"plan", "apply", "destroy"} {
			baseEnv = append(baseEnv, "TF_CLI_ARGS_"+c+"=-parallelism=1")
		}
	}
	return nil
}

// writePackage writes terraform-provider-tessaro_<version>_<platform>.zip
// into dir, holding the executable bin under the name the platform's CLI
// looks for (".exe" on Windows).
func writePackage(dir, platform, bin string) error {
	if err := os.MkdirAll(dir, 0o755); err != nil {
		return err
	}
	data, err := os.ReadFile(bin)
	if err != nil {
		return err
	}
	name := "terraform-provider-tessaro_v" + ProviderVersion
	if strings.HasPrefix(platform, "windows_") {
		name += ".exe"
	}
	var buf bytes.Buffer
	z := zip.NewWriter(&buf)
	h := &zip.FileHeader{Name: name, Method: zip.Deflate}
	h.SetMode(0o755)
	w, err := z.CreateHeader(h)
	if err == nil {
		_, err = w.Write(data)
	}
	if err == nil {
		err = z.Close()
	}
	if err != nil {
		return err
	}
	zipName := fmt.Sprintf("terraform-provider-tessaro_%s_%s.zip", ProviderVersion, platform)
	return os.WriteFile(filepath.Join(dir, zipName), buf.Bytes(), 0o644)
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
	port := basePort + portStep*n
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

// In is the directory sub below Dir (made if missing), against the same
// emulator.
func (w *Workspace) In(sub string) *Workspace {
	w.t.Helper()
	d := filepath.Join(w.Dir, sub)
	if err := os.MkdirAll(d, 0o755); err != nil {
		w.t.Fatal(err)
	}
	return &Workspace{Dir: d, Emu: w.Emu, Env: append([]string(nil), w.Env...), t: w.t, port: w.port}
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
	Args           []string // the program's name, then its arguments
	Code           int
	Stdout, Stderr string
}

func (r *Run) String() string {
	return fmt.Sprintf("%s: exit %d\n%s%s", strings.Join(r.Args, " "), r.Code, r.Stdout, r.Stderr)
}

// commandsWithNoColor take -no-color; the harness adds it after them.
var commandsWithNoColor = map[string]bool{"init": true, "validate": true, "plan": true, "apply": true,
	"destroy": true, "show": true, "test": true, "import": true, "refresh": true, "output": true,
	"console": true, "query": true}

// Command is the Terraform command for args in Dir, not yet started; it
// runs in a process group of its own (see Proc).
func (w *Workspace) Command(args ...string) *exec.Cmd {
	if len(args) > 0 && commandsWithNoColor[args[0]] {
		args = append([]string{args[0], "-no-color"}, args[1:]...)
	}
	return w.command(cli.Path, args...)
}

func (w *Workspace) command(name string, args ...string) *exec.Cmd {
	cmd := exec.Command(name, args...)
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

// Sh runs a shell script in Dir (sh -e), with Terraform's environment and
// this Terraform first on PATH as "terraform", stdin as its input; e.g.
// steps a user is told to type.
func (w *Workspace) Sh(script, stdin string) *Run {
	w.t.Helper()
	cmd := w.command("/bin/sh", "-e", "-c", script)
	cmd.Stdin = strings.NewReader(stdin)
	return w.start(cmd).Wait()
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
	return w.start(w.Command(args...))
}

func (w *Workspace) start(cmd *exec.Cmd) *Proc {
	w.t.Helper()
	p := &Proc{Cmd: cmd, run: &Run{Args: append([]string{filepath.Base(cmd.Path)}, cmd.Args[1:]...)}, done: make(chan struct{}), t: w.t}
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
