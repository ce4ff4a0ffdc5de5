package tfcli

import (
	"crypto/sha256"
	"encoding/base64"
	"encoding/hex"
	"fmt"
	"os"
	"path/filepath"
	"reflect"
	"strings"
	"testing"
)

const certAddr = "tessaro_custom_certificate.c"

// Two pairs of material, each with a marker to search for.
var certFiles = map[string]string{
	"a.crt": "-----BEGIN CERTIFICATE-----\nMIIBcertAmarker\n-----END CERTIFICATE-----\n",
	"a.key": "-----BEGIN PRIVATE KEY-----\nMIIEkeyAmarker\n-----END PRIVATE KEY-----\n",
	"b.crt": "-----BEGIN CERTIFICATE-----\nMIIBcertBmarker\n-----END CERTIFICATE-----\n",
	"b.key": "-----BEGIN PRIVATE KEY-----\nMIIEkeyBmarker\n-----END PRIVATE KEY-----\n",
}

// certWorkspace has the material files and two sites, "one" and "two"; a
// test writes the certificate's block into cert.tf.
func certWorkspace(t *testing.T) *Workspace {
	w := NewWorkspace(t)
	for name, text := range certFiles {
		w.Write(name, text)
	}
	w.Write("sites.tf", providerHeader+`
resource "tessaro_site" "one" {
  domain = "one.example.com"
}

resource "tessaro_site" "two" {
  domain = "two.example.com"
}
`)
	w.Must("init")
	return w
}

// held is what the emulator's site holds: certificate, private key and
// passphrase of the last upload, and the uploads since the last removal
// (nil: no custom certificate).
func held(t *testing.T, w *Workspace, addr string) []interface{} {
	t.Helper()
	c, _ := w.Emu.Site(t, w.State().Attr(addr, "id"))["certificate"].(map[string]interface{})
	if c == nil {
		return nil
	}
	return []interface{}{c["certificate"], c["private_key"], c["passphrase"], c["uploads"]}
}

func wantHeld(t *testing.T, w *Workspace, step, addr string, want ...interface{}) {
	t.Helper()
	if len(want) == 0 {
		want = nil
	}
	if got := held(t, w, addr); !reflect.DeepEqual(got, want) {
		t.Errorf("%s: %s holds %q, want %q", step, addr, got, want)
	}
}

func material(name string) string { return strings.TrimSpace(certFiles[name]) }

// A new certificate and key are an update in place, with and without
// create_before_destroy: one upload, no removal, the new material at the
// service. A new site_id replaces the resource; with create_before_destroy
// the old site's removal comes after the upload to the new one, and neither
// order removes the new certificate.
func TestCertificateRotationLeavesTheNewCertificate(t *testing.T) {
	t.Parallel()
	for _, cbd := range []bool{false, true} {
		cbd := cbd
		t.Run(fmt.Sprintf("create_before_destroy=%v", cbd), func(t *testing.T) {
			t.Parallel()
			w := certWorkspace(t)
			write := func(site, pair string) {
				w.Write("cert.tf", fmt.Sprintf(`
resource "tessaro_custom_certificate" "c" {
  site_id     = tessaro_site.%s.id
  certificate = file("%s.crt")
  private_key = file("%s.key")

  lifecycle {
    create_before_destroy = %v
  }
}
`, site, pair, pair, cbd))
			}
			apply := func(step, action string, ops ...string) {
				t.Helper()
				w.Emu.ClearRequests(t)
				plan := w.SavedPlan(step + ".tfplan")
				if c := plan.Change(certAddr); c == nil || c.Action() != action {
					t.Fatalf("%s: plan %q, want %s", step, plan.Pending(), action)
				}
				w.Emu.ClearRequests(t)
				w.Must("apply", step+".tfplan")
				var got []string
				for _, op := range w.Emu.Ops(t) {
					if strings.HasPrefix(op, "sites/customCertificate/") {
						got = append(got, op)
					}
				}
				if !reflect.DeepEqual(got, ops) {
					t.Errorf("%s: %q, want %q", step, got, ops)
				}
				if r := w.Run("plan", "-detailed-exitcode"); r.Code != 0 {
					t.Errorf("%s: the plan after the apply:\n%s", step, r)
				}
			}
			const upload, remove = "sites/customCertificate/upload", "sites/customCertificate/remove"

			write("one", "a")
			apply("create", "create", upload)
			wantHeld(t, w, "create", "tessaro_site.one", material("a.crt"), material("a.key"), nil, 1.0)

			write("one", "b")
			apply("rotate", "update", upload)
			wantHeld(t, w, "rotate", "tessaro_site.one", material("b.crt"), material("b.key"), nil, 2.0)

			write("two", "b")
			if cbd {
				apply("move", "create,delete", upload, remove)
			} else {
				apply("move", "delete,create", remove, upload)
			}
			wantHeld(t, w, "move: the old site", "tessaro_site.one")
			wantHeld(t, w, "move", "tessaro_site.two", material("b.crt"), material("b.key"), nil, 1.0)

			w.Must("destroy", "-auto-approve", "-target="+certAddr)
			wantHeld(t, w, "destroy", "tessaro_site.two")
		})
	}
}

// The write-only form (Terraform and OpenTofu 1.11 on): the key from a
// file, the passphrase from an ephemeral variable. Neither shows up in the
// saved plan or the state file, not even as a digest; the plan after the
// apply is clean; a new private_key_wo_version uploads the current values
// again; destroy removes the certificate.
func TestCertificateWriteOnlyLeavesNoTrace(t *testing.T) {
	t.Parallel()
	w := certWorkspace(t)
	write := func(pair string, version int) {
		w.Write("cert.tf", fmt.Sprintf(`
variable "passphrase" {
  type      = string
  sensitive = true
  ephemeral = true
}

resource "tessaro_custom_certificate" "c" {
  site_id                = tessaro_site.one.id
  certificate            = file("a.crt")
  private_key_wo         = file("%s.key")
  passphrase_wo          = var.passphrase
  private_key_wo_version = %d

  lifecycle {
    create_before_destroy = true
  }
}
`, pair, version))
	}
	const pass1, pass2 = "first passphrase 4e1d", "second passphrase 9a07"
	secrets := []string{pass1, pass2}
	for _, key := range []string{"a.key", "b.key"} {
		sum := sha256.Sum256([]byte(certFiles[key]))
		secrets = append(secrets, "MIIEkey", material(key), base64.StdEncoding.EncodeToString([]byte(material(key))),
			hex.EncodeToString(sum[:]))
	}
	noTrace := func(step, plan string) {
		t.Helper()
		state, err := os.ReadFile(filepath.Join(w.Dir, "terraform.tfstate"))
		if err != nil {
			t.Fatal(err)
		}
		for what, text := range map[string]string{"the saved plan": w.PlanFileText(plan),
			"the state file": string(state), "the state's JSON": w.State().Raw} {
			for _, s := range secrets {
				if strings.Contains(text, s) {
					t.Errorf("%s: %s holds %q", step, what, s)
				}
			}
		}
		for _, attr := range []string{"private_key_wo", "passphrase_wo", "private_key", "passphrase"} {
			if v := w.State().Attr(certAddr, attr); v != "" {
				t.Errorf("%s: %s is %q in the state", step, attr, v)
			}
		}
	}

	write("a", 1)
	w.Env = append(w.Env, "TF_VAR_passphrase="+pass1)
	if !Has(t, WriteOnlyAttributes) {
		w.Refuses(WriteOnlyAttributes, "plan")
		return
	}
	w.SavedPlan("create.tfplan")
	w.Must("apply", "create.tfplan")
	wantHeld(t, w, "create", "tessaro_site.one", material("a.crt"), material("a.key"), pass1, 1.0)
	noTrace("create", "create.tfplan")
	if r := w.Run("plan", "-detailed-exitcode"); r.Code != 0 {
		t.Errorf("the plan after the apply:\n%s", r)
	}

	// New values under the same version are invisible to Terraform; the
	// new version uploads them, in place.
	write("b", 1)
	w.Env = append(w.Env, "TF_VAR_passphrase="+pass2) // the last value counts
	if r := w.Run("plan", "-detailed-exitcode"); r.Code != 0 {
		t.Errorf("new values under the same version:\n%s", r)
	}
	write("b", 2)
	plan := w.SavedPlan("rotate.tfplan")
	if got := plan.Pending(); !reflect.DeepEqual(got, []string{certAddr + ": update"}) {
		t.Fatalf("new version: plan %q", got)
	}
	w.Must("apply", "rotate.tfplan")
	wantHeld(t, w, "new version", "tessaro_site.one", material("a.crt"), material("b.key"), pass2, 2.0)
	noTrace("new version", "rotate.tfplan")
	if r := w.Run("plan", "-detailed-exitcode"); r.Code != 0 {
		t.Errorf("the plan after the new version:\n%s", r)
	}

	w.Must("destroy", "-auto-approve")
	if sites, _ := w.Emu.State(t)["sites"].(map[string]interface{}); len(sites) != 0 {
		t.Errorf("after destroy the emulator holds %v", sites)
	}
}

// `terraform apply -replace` with create_before_destroy replaces the
// certificate on the same site: the new one is uploaded, and the destroy of
// the deposed object leaves it at the service. The plan after is clean;
// destroy removes it.
func TestCertificateReplacedInPlaceKeepsTheCertificate(t *testing.T) {
	t.Parallel()
	w := certWorkspace(t)
	w.Write("cert.tf", `
resource "tessaro_custom_certificate" "c" {
  site_id     = tessaro_site.one.id
  certificate = file("a.crt")
  private_key = file("a.key")

  lifecycle {
    create_before_destroy = true
  }
}
`)
	w.Must("apply", "-auto-approve")
	wantHeld(t, w, "create", "tessaro_site.one", material("a.crt"), material("a.key"), nil, 1.0)

	w.Emu.ClearRequests(t)
	out := w.Must("apply", "-auto-approve", "-replace="+certAddr)
	if !strings.Contains(out, "1 added, 0 changed, 1 destroyed") {
		t.Errorf("apply -replace:\n%s", out)
	}
	var ops []string
	for _, op := range w.Emu.Ops(t) {
		if strings.HasPrefix(op, "sites/customCertificate/") {
			ops = append(ops, op)
		}
	}
	if want := []string{"sites/customCertificate/upload"}; !reflect.DeepEqual(ops, want) {
		t.Errorf("apply -replace: %q, want %q", ops, want)
	}
	wantHeld(t, w, "replace", "tessaro_site.one", material("a.crt"), material("a.key"), nil, 2.0)
	if r := w.Run("plan", "-detailed-exitcode"); r.Code != 0 {
		t.Errorf("the plan after the replacement:\n%s", r)
	}

	w.Must("destroy", "-auto-approve", "-target="+certAddr)
	wantHeld(t, w, "destroy", "tessaro_site.one")
}
