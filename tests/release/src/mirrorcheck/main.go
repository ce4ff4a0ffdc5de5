// Command mirrorcheck checks the artifacts of scripts/release.sh the way a
// registry and Terraform read them: the zips, the manifest, SHA256SUMS and
// its signature, and the provider network mirror under both registry hosts
// (Terraform's and OpenTofu's), every h1: hash recomputed from its zip with
// the dirhash code that Terraform's lock files use.
package main

import (
	"archive/zip"
	"bytes"
	"crypto/sha256"
	"encoding/hex"
	"encoding/json"
	"flag"
	"fmt"
	"os"
	"os/exec"
	"path"
	"path/filepath"
	"sort"
	"strings"
	"time"

	"golang.org/x/mod/sumdb/dirhash"
)

var (
	dist     = flag.String("dist", "", "artifacts directory")
	mirror   = flag.String("mirror", "", "network mirror directory")
	version  = flag.String("version", "", "released version")
	epoch    = flag.Int64("epoch", 0, "SOURCE_DATE_EPOCH of the release")
	gnupg    = flag.String("gnupg", "", "GnuPG home holding the signing key; empty: no signature expected")
	platList = flag.String("platforms", "linux_amd64,linux_arm64", "the released platforms, comma-separated")
	failures int
)

var platforms []string

func fail(format string, args ...interface{}) {
	failures++
	fmt.Printf("FAIL "+format+"\n", args...)
}

func sha256Hex(file string) string {
	data, err := os.ReadFile(file)
	if err != nil {
		fail("%v", err)
		return ""
	}
	sum := sha256.Sum256(data)
	return hex.EncodeToString(sum[:])
}

func prefix() string { return "terraform-provider-tessaro_" + *version + "_" }

// checkZip: exactly the executable (".exe" on Windows), mode 0755, the
// release's time.
func checkZip(file, platform string) {
	z, err := zip.OpenReader(file)
	if err != nil {
		fail("%s: %v", file, err)
		return
	}
	defer z.Close()
	want := "terraform-provider-tessaro_v" + *version
	if strings.HasPrefix(platform, "windows_") {
		want += ".exe"
	}
	if len(z.File) != 1 || z.File[0].Name != want {
		var names []string
		for _, f := range z.File {
			names = append(names, f.Name)
		}
		fail("%s holds %q, want only %s", file, names, want)
		return
	}
	f := z.File[0]
	if f.Mode() != 0o755 {
		fail("%s: mode %v, want -rwxr-xr-x", file, f.Mode())
	}
	// A zip entry's time has a resolution of two seconds.
	if wantTime := time.Unix(*epoch&^1, 0).UTC(); !f.Modified.Equal(wantTime) {
		fail("%s: entry time %v, want %v", file, f.Modified, wantTime)
	}
}

func checkDist() {
	manifest := filepath.Join(*dist, prefix()+"manifest.json")
	if data, err := os.ReadFile(manifest); err != nil || string(data) != `{"version": 1, "metadata": {"protocol_versions": ["5.0"]}}`+"\n" {
		fail("manifest %q (%v)", data, err)
	}
	names := []string{filepath.Base(manifest)}
	for _, p := range platforms {
		names = append(names, prefix()+p+".zip")
		checkZip(filepath.Join(*dist, prefix()+p+".zip"), p)
	}
	sort.Strings(names)
	var want strings.Builder
	for _, n := range names {
		fmt.Fprintf(&want, "%s  %s\n", sha256Hex(filepath.Join(*dist, n)), n)
	}
	sums := filepath.Join(*dist, prefix()+"SHA256SUMS")
	if got, err := os.ReadFile(sums); err != nil || string(got) != want.String() {
		fail("SHA256SUMS:\n%s(%v)\nwant\n%s", got, err, want.String())
	}
	if *gnupg == "" {
		return
	}
	cmd := exec.Command("gpg", "--batch", "--verify", sums+".sig", sums)
	cmd.Env = append(os.Environ(), "GNUPGHOME="+*gnupg)
	if out, err := cmd.CombinedOutput(); err != nil {
		fail("signature of SHA256SUMS: %v\n%s", err, out)
	}
}

func readJSON(file string, v interface{}) bool {
	data, err := os.ReadFile(file)
	if err == nil {
		dec := json.NewDecoder(bytes.NewReader(data))
		dec.DisallowUnknownFields()
		err = dec.Decode(v)
	}
	if err != nil {
		fail("%s: %v", file, err)
		return false
	}
	return true
}

// The registry hosts the CLIs complete "tessaro/tessaro" with: Terraform's
// and OpenTofu's. The mirror serves the provider under each.
var hosts = []string{"registry.terraform.io", "registry.opentofu.org"}

func checkMirror() {
	for _, host := range hosts {
		checkMirrorHost(host, filepath.Join(*mirror, host, "tessaro", "tessaro"))
	}
}

func checkMirrorHost(host, dir string) {
	var index struct {
		Versions map[string]struct{} `json:"versions"`
	}
	if readJSON(filepath.Join(dir, "index.json"), &index) {
		if _, ok := index.Versions[*version]; !ok {
			fail("%s: index.json lists %v, not %s", host, index.Versions, *version)
		}
	}
	var release struct {
		Archives map[string]struct {
			URL    string   `json:"url"`
			Hashes []string `json:"hashes"`
		} `json:"archives"`
	}
	if !readJSON(filepath.Join(dir, *version+".json"), &release) {
		return
	}
	if len(release.Archives) != len(platforms) {
		fail("%s: %s.json has %d archives, want %v", host, *version, len(release.Archives), platforms)
	}
	for _, p := range platforms {
		a, ok := release.Archives[p]
		if !ok {
			fail("%s: %s.json: no %s archive", host, *version, p)
			continue
		}
		// Relative to the JSON file, and inside the mirror's directory.
		if a.URL != path.Clean(a.URL) || path.IsAbs(a.URL) || strings.HasPrefix(a.URL, "..") || strings.Contains(a.URL, "://") {
			fail("%s %s: URL %q is not relative to %s.json", host, p, a.URL, *version)
			continue
		}
		file := filepath.Join(dir, filepath.FromSlash(a.URL))
		if sha256Hex(file) != sha256Hex(filepath.Join(*dist, prefix()+p+".zip")) {
			fail("%s %s: %s is not the zip of dist/", host, p, a.URL)
		}
		h1, err := dirhash.HashZip(file, dirhash.Hash1)
		if err != nil {
			fail("%s: %v", file, err)
			continue
		}
		if len(a.Hashes) != 1 || a.Hashes[0] != h1 {
			fail("%s %s: hashes %q, want [%s]", host, p, a.Hashes, h1)
		} else {
			fmt.Printf("%s %s %s %s\n", host, p, a.URL, h1)
		}
	}
}

func main() {
	flag.Parse()
	if *dist == "" || *mirror == "" || *version == "" || *epoch == 0 {
		fmt.Fprintln(os.Stderr, "usage: mirrorcheck -dist DIR -mirror DIR -version V -epoch SECONDS [-gnupg DIR]")
		os.Exit(2)
	}
	platforms = strings.Split(*platList, ",")
	checkDist()
	checkMirror()
	if failures > 0 {
		os.Exit(1)
	}
	fmt.Println("release artifacts and mirror: all checks passed")
}
