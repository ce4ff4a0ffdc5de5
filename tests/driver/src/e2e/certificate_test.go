package e2e

import (
	"crypto/sha256"
	"encoding/base64"
	"encoding/hex"
	"fmt"
	"reflect"
	"sort"
	"strings"
	"testing"

	"github.com/zclconf/go-cty/cty"
	ctyjson "github.com/zclconf/go-cty/cty/json"

	"tfdriver"
)

const (
	certType = "tessaro_custom_certificate"
	certAddr = certType + ".c"
)

// The material, with white space around it that the upload trims.
const (
	certText = "  -----BEGIN CERTIFICATE-----\nMIIBcertBODYsecret\n-----END CERTIFICATE-----\n"
	keyText  = "\n-----BEGIN PRIVATE KEY-----\nMIIEkeyBODYsecret\n-----END PRIVATE KEY-----\n\t"
	pass1    = " first passphrase secret "
	pass2    = "second passphrase secret"
)

func sha256Hex(s string) string {
	sum := sha256.Sum256([]byte(s))
	return hex.EncodeToString(sum[:])
}

func b64(s string) string { return base64.StdEncoding.EncodeToString([]byte(s)) }

// secretWatch collects every state a lifecycle returns, to search them and
// the plug-in's stderr for the material at the end.
type secretWatch struct{ states []string }

func (w *secretWatch) add(t *testing.T, res *tfdriver.Result) {
	t.Helper()
	if res == nil {
		return
	}
	for _, v := range []cty.Value{res.Prior, res.Planned, res.State} {
		if v == cty.NilVal || v.IsNull() || !v.IsWhollyKnown() {
			continue
		}
		js, err := ctyjson.Marshal(v, v.Type())
		if err != nil {
			t.Fatal(err)
		}
		w.states = append(w.states, string(js))
	}
}

func (w *secretWatch) check(t *testing.T, ws *tfdriver.Workspace) {
	t.Helper()
	inState := []string{"MIIEkeyBODYsecret", "MIIEkey2BODYsecret", "first passphrase", "second passphrase"}
	anywhere := append([]string{"MIIBcertBODYsecret", "MIIBcert2BODYsecret", b64(strings.TrimSpace(certText)),
		b64(strings.TrimSpace(keyText)), b64(strings.TrimSpace(cert2Text)), b64(strings.TrimSpace(key2Text))}, inState...)
	stderr := ws.Stderr()
	if stderr == "" {
		t.Fatal("no stderr captured")
	}
	for _, s := range anywhere {
		if strings.Contains(stderr, s) {
			t.Errorf("plug-in stderr contains %q", s)
		}
	}
	for _, st := range w.states {
		for _, s := range inState {
			if strings.Contains(st, s) {
				t.Errorf("a state contains %q: %s", s, st)
			}
		}
	}
}

func certConfig(siteID, passphrase string) tfdriver.Values {
	return tfdriver.Values{"site_id": siteID, "certificate": certText, "private_key": keyText,
		"passphrase": passphrase}
}

// The material a rotation brings.
const (
	cert2Text = "-----BEGIN CERTIFICATE-----\nMIIBcert2BODYsecret\n-----END CERTIFICATE-----\n"
	key2Text  = "-----BEGIN PRIVATE KEY-----\nMIIEkey2BODYsecret\n-----END PRIVATE KEY-----\n"
)

// lastUpload is the form of the last upload the emulator received.
func lastUpload(t *testing.T) map[string]string {
	t.Helper()
	var form map[string]string
	for _, r := range emu.Requests(t) {
		if r.Op() == "sites/customCertificate/upload" {
			form = r.Form
		}
	}
	if form == nil {
		t.Fatal("no upload")
	}
	return form
}

// heldCertificate is what the emulator's site holds: the certificate, the
// private key and the passphrase of the last upload ("" for one not sent)
// and the number of uploads since the last removal; nil when the site has
// no custom certificate.
func heldCertificate(t *testing.T, siteID string) []interface{} {
	t.Helper()
	c, _ := emu.Site(t, siteID)["certificate"].(map[string]interface{})
	if c == nil {
		return nil
	}
	text := func(k string) interface{} {
		if s, ok := c[k].(string); ok {
			return s
		}
		return ""
	}
	return []interface{}{text("certificate"), text("private_key"), text("passphrase"), c["uploads"]}
}

func wantHeld(t *testing.T, step, siteID string, want ...interface{}) {
	t.Helper()
	got := heldCertificate(t, siteID)
	if len(want) == 0 {
		want = nil
	}
	if !reflect.DeepEqual(got, want) {
		t.Errorf("%s: site %s holds %q, want %q", step, siteID, got, want)
	}
}

// New material is uploaded in place, so the site never lacks its
// certificate, and create_before_destroy has nothing to replace; a new
// site_id replaces the resource: removed from the old site, uploaded to the
// new one, in either order, and never removed from the new one.
func TestCertificateLifecycle(t *testing.T) {
	for _, cbd := range []bool{false, true} {
		t.Run(fmt.Sprintf("create_before_destroy=%v", cbd), func(t *testing.T) {
			ws := newWorkspace(t)
			ws.CreateBeforeDestroy = map[string]bool{certAddr: cbd}
			site1 := createSite(t, ws, "tessaro_site.one", "one.example.com")
			site2 := createSite(t, ws, "tessaro_site.two", "two.example.com")
			var watch secretWatch
			step := func(name string, res *tfdriver.Result, err error, action tfdriver.Action, ops ...string) []tfdriver.Request {
				t.Helper()
				watch.add(t, res)
				if err != nil {
					t.Fatalf("%s: %v", name, err)
				}
				if res.Action != action {
					t.Fatalf("%s: action %s, want %s", name, res.Action, action)
				}
				reqs := emu.Requests(t)
				if got := emu.Ops(t); !reflect.DeepEqual(got, ops) {
					t.Errorf("%s: requests %q, want %q", name, got, ops)
				}
				emu.ClearRequests(t)
				return reqs
			}
			noChanges := func(name string, cfg tfdriver.Values) {
				t.Helper()
				res, err := ws.Plan(certAddr, cfg)
				step(name, res, err, tfdriver.NoOp, "sites/status")
			}

			// Create: the form carries the Base64 of the trimmed certificate
			// and key and the passphrase as given; the state holds digests.
			cfg := certConfig(site1, pass1)
			res, err := ws.Apply(certAddr, cfg)
			upload := lastUpload(t)
			step("create", res, err, tfdriver.Create, "sites/customCertificate/upload", "sites/status")
			if want := map[string]string{"api_id": emu.APIID, "api_key": emu.APIKey, "site_id": site1,
				"certificate": b64(strings.TrimSpace(certText)), "private_key": b64(strings.TrimSpace(keyText)),
				"passphrase": pass1}; !reflect.DeepEqual(upload, want) {
				t.Errorf("upload form %v, want %v", upload, want)
			}
			tfdriver.Expect(t, res.State, tfdriver.Values{"id": "12345", "site_id": site1, "certificate": certText,
				"private_key": sha256Hex(keyText), "passphrase": sha256Hex(pass1)})
			wantHeld(t, "create", site1, strings.TrimSpace(certText), strings.TrimSpace(keyText), pass1, 1.0)
			noChanges("plan after create", cfg)

			// A new passphrase, then a new certificate and key: each an
			// update in place, one upload and no removal.
			cfg = certConfig(site1, pass2)
			res, err = ws.Apply(certAddr, cfg)
			step("new passphrase", res, err, tfdriver.Update, "sites/status", "sites/customCertificate/upload")
			tfdriver.Expect(t, res.State, tfdriver.Values{"passphrase": sha256Hex(pass2), "private_key": sha256Hex(keyText)})
			wantHeld(t, "new passphrase", site1, strings.TrimSpace(certText), strings.TrimSpace(keyText), pass2, 2.0)
			noChanges("plan after the new passphrase", cfg)

			cfg["certificate"], cfg["private_key"] = cert2Text, key2Text
			res, err = ws.Apply(certAddr, cfg)
			step("rotation", res, err, tfdriver.Update, "sites/status", "sites/customCertificate/upload")
			if len(res.RequiresReplace) != 0 {
				t.Errorf("rotation requires replacement of %v", res.RequiresReplace)
			}
			tfdriver.Expect(t, res.State, tfdriver.Values{"certificate": cert2Text, "private_key": sha256Hex(key2Text)})
			wantHeld(t, "rotation", site1, strings.TrimSpace(cert2Text), strings.TrimSpace(key2Text), pass2, 3.0)
			noChanges("plan after the rotation", cfg)

			// A new site_id: the old site's certificate is removed, the new
			// site gets one upload.
			cfg["site_id"] = site2
			res, err = ws.Apply(certAddr, cfg)
			ops := []string{"sites/status", "sites/customCertificate/remove", "sites/customCertificate/upload", "sites/status"}
			if cbd {
				ops = []string{"sites/status", "sites/customCertificate/upload", "sites/status", "sites/customCertificate/remove"}
			}
			reqs := step("new site", res, err, tfdriver.Replace, ops...)
			if len(res.RequiresReplace) != 1 || tfdriver.PathString(res.RequiresReplace[0]) != ".site_id" {
				t.Errorf("requires replace %v", res.RequiresReplace)
			}
			for _, r := range reqs {
				if r.Op() == "sites/customCertificate/remove" && r.Form["site_id"] != site1 {
					t.Errorf("removed from site %s, want the old site %s", r.Form["site_id"], site1)
				}
			}
			tfdriver.Expect(t, res.State, tfdriver.Values{"id": "12345", "site_id": site2, "passphrase": sha256Hex(pass2)})
			wantHeld(t, "new site: old", site1)
			wantHeld(t, "new site", site2, strings.TrimSpace(cert2Text), strings.TrimSpace(key2Text), pass2, 1.0)
			noChanges("plan after moving", cfg)

			res, err = ws.Destroy(certAddr)
			step("destroy", res, err, tfdriver.Delete, "sites/status", "sites/customCertificate/remove")
			if !res.State.IsNull() {
				t.Errorf("after destroy: state %s", tfdriver.Show(res.State))
			}
			wantHeld(t, "destroy", site2)
			watch.check(t, ws)
		})
	}
}

// A replacement on the same site (a tainted object): with
// create_before_destroy the new certificate is uploaded first, and the
// deposed object's delete in the same walk leaves it at the site; without,
// the removal comes first. Either way the site ends holding a certificate,
// the plan after is clean, and a destroy removes it.
func TestCertificateReplacedOnTheSameSite(t *testing.T) {
	for _, cbd := range []bool{false, true} {
		t.Run(fmt.Sprintf("create_before_destroy=%v", cbd), func(t *testing.T) {
			ws := newWorkspace(t)
			ws.CreateBeforeDestroy = map[string]bool{certAddr: cbd}
			siteID := createSite(t, ws, "tessaro_site.s", "www.example.com")
			cfg := certConfig(siteID, pass1)
			mustApply(t, ws, "create", certAddr, cfg, tfdriver.Create)
			emu.ClearRequests(t)

			ws.Taint(certAddr)
			mustApply(t, ws, "replace", certAddr, cfg, tfdriver.Replace)
			kept := "[INFO] Not removing the custom certificate of Tessaro site_id " + siteID + ": "
			if cbd {
				wantOps(t, "replace", "sites/status", "sites/customCertificate/upload", "sites/status")
				wantHeld(t, "replace", siteID, strings.TrimSpace(certText), strings.TrimSpace(keyText), pass1, 2.0)
			} else {
				wantOps(t, "replace", "sites/status", "sites/customCertificate/remove",
					"sites/customCertificate/upload", "sites/status")
				wantHeld(t, "replace", siteID, strings.TrimSpace(certText), strings.TrimSpace(keyText), pass1, 1.0)
			}
			if got := strings.Contains(ws.Stderr(), kept); got != cbd {
				t.Errorf("the line %q logged: %v, want %v", kept, got, cbd)
			}
			if ws.Tainted(certAddr) {
				t.Error("the new object is tainted")
			}
			wantNoChanges(t, ws, certAddr, cfg)

			emu.ClearRequests(t)
			if _, err := ws.Destroy(certAddr); err != nil {
				t.Fatal(err)
			}
			wantOps(t, "destroy", "sites/status", "sites/customCertificate/remove")
			wantHeld(t, "destroy", siteID)
		})
	}
}

// wantNoTrace fails when a plan or a state holds one of the secrets, as
// configured, trimmed, in Base64 or as its digest.
func wantNoTrace(t *testing.T, what string, v cty.Value, secrets ...string) {
	t.Helper()
	text := tfdriver.Show(v)
	for _, s := range secrets {
		for _, form := range []string{s, strings.TrimSpace(s), b64(strings.TrimSpace(s)), sha256Hex(s)} {
			if strings.Contains(text, form) {
				t.Errorf("%s holds %q: %s", what, form, text)
			}
		}
	}
}

// The write-only form: uploaded like the stored form, but neither the plan
// nor the state holds a trace of the key or the passphrase. Terraform cannot
// see a change of them; a new private_key_wo_version uploads them again.
func TestCertificateWriteOnly(t *testing.T) {
	ws := newWorkspace(t)
	siteID := createSite(t, ws, "tessaro_site.s", "www.example.com")
	cfg := tfdriver.Values{"site_id": siteID, "certificate": certText, "private_key_wo": keyText,
		"passphrase_wo": pass1, "private_key_wo_version": 1}
	secrets := []string{keyText, "MIIEkeyBODYsecret", pass1, key2Text, "MIIEkey2BODYsecret", pass2}
	writeOnlyNull := tfdriver.Values{"private_key_wo": nil, "passphrase_wo": nil, "private_key": nil, "passphrase": nil}

	res, err := ws.Apply(certAddr, cfg)
	if err != nil {
		t.Fatal(err)
	}
	tfdriver.Expect(t, res.Planned, writeOnlyNull)
	tfdriver.Expect(t, res.State, writeOnlyNull)
	tfdriver.Expect(t, res.State, tfdriver.Values{"id": "12345", "private_key_wo_version": 1})
	if form := lastUpload(t); form["private_key"] != b64(strings.TrimSpace(keyText)) || form["passphrase"] != pass1 {
		t.Errorf("upload form %v", form)
	}
	wantHeld(t, "create", siteID, strings.TrimSpace(certText), strings.TrimSpace(keyText), pass1, 1.0)
	wantNoTrace(t, "the plan", res.Planned, secrets...)
	wantNoTrace(t, "the state", ws.State(certAddr), secrets...)
	wantNoChanges(t, ws, certAddr, cfg)

	// New values alone are invisible to Terraform: nothing to do.
	cfg["private_key_wo"], cfg["passphrase_wo"] = key2Text, pass2
	emu.ClearRequests(t)
	if res, err = ws.Apply(certAddr, cfg); err != nil || res.Action != tfdriver.NoOp {
		t.Fatalf("new write-only values without a new version: %v, action %s", err, res.Action)
	}
	wantOps(t, "new values alone", "sites/status")

	// A new version uploads them, in place.
	cfg["private_key_wo_version"] = 2
	res, err = ws.Apply(certAddr, cfg)
	if err != nil || res.Action != tfdriver.Update {
		t.Fatalf("new version: %v, action %s", err, res.Action)
	}
	wantOps(t, "new version", "sites/status", "sites/customCertificate/upload")
	wantHeld(t, "new version", siteID, strings.TrimSpace(certText), strings.TrimSpace(key2Text), pass2, 2.0)
	tfdriver.Expect(t, res.State, writeOnlyNull)
	wantNoTrace(t, "the state", ws.State(certAddr), secrets...)
	wantNoChanges(t, ws, certAddr, cfg)

	res, err = ws.Destroy(certAddr)
	if err != nil || !res.State.IsNull() {
		t.Fatalf("destroy: %v, state %s", err, tfdriver.Show(res.State))
	}
	wantHeld(t, "destroy", siteID)
	for _, s := range []string{"MIIEkeyBODYsecret", "MIIEkey2BODYsecret", pass1, pass2} {
		if strings.Contains(ws.Stderr(), s) {
			t.Errorf("plug-in stderr contains %q", s)
		}
	}
}

// Before Terraform 1.11 a write-only value would be stored: refused at
// validation, on the attribute's path, beside other errors, and nothing
// reaches the service. Each write-only form conflicts with its stored form.
func TestCertificateWriteOnlyValidation(t *testing.T) {
	ws := newWorkspace(t)
	siteID := createSite(t, ws, "tessaro_site.s", "www.example.com")
	const refused, conflict = "Write-only attribute not supported", "Conflicting configuration arguments"
	cases := []struct {
		name   string
		before bool // a Terraform before 1.11
		cfg    tfdriver.Values
		want   []string // "summary (at path)", sorted
	}{
		{"write-only key before 1.11", true,
			tfdriver.Values{"site_id": siteID, "certificate": certText, "private_key_wo": keyText},
			[]string{refused + " (at private_key_wo)"}},
		{"beside other errors", true,
			tfdriver.Values{"site_id": nil, "certificate": certText, "private_key_wo": keyText, "passphrase_wo": pass1},
			[]string{"Missing required argument (at site_id)", refused + " (at passphrase_wo)", refused + " (at private_key_wo)"}},
		{"version alone before 1.11", true,
			tfdriver.Values{"site_id": siteID, "certificate": certText, "private_key": keyText, "private_key_wo_version": 1},
			nil},
		{"write-only with 1.11", false,
			tfdriver.Values{"site_id": siteID, "certificate": certText, "private_key_wo": keyText, "passphrase_wo": pass1},
			nil},
		{"both forms", false,
			tfdriver.Values{"site_id": siteID, "certificate": certText, "private_key": keyText, "private_key_wo": keyText,
				"passphrase": pass1, "passphrase_wo": pass1},
			[]string{conflict + " (at passphrase_wo)", conflict + " (at private_key_wo)"}},
	}
	for _, c := range cases {
		ws.BeforeWriteOnly = c.before
		res, _ := ws.Validate(certAddr, c.cfg)
		var got []string
		for _, d := range res.Diags {
			got = append(got, d.Summary+" (at "+d.Path+")")
			if !d.Error {
				t.Errorf("%s: a warning: %s", c.name, d)
			}
			if d.Summary == refused && (!strings.Contains(d.Detail, `"`+d.Path+`"`) || !strings.Contains(d.Detail, "Terraform 1.11 or later")) {
				t.Errorf("%s: detail %q", c.name, d.Detail)
			}
			if d.Summary == conflict && d.Detail != fmt.Sprintf("%q: conflicts with %s", d.Path, strings.TrimSuffix(d.Path, "_wo")) {
				t.Errorf("%s: detail %q", c.name, d.Detail)
			}
		}
		sort.Strings(got)
		if !reflect.DeepEqual(got, c.want) {
			t.Errorf("%s: diagnostics %q, want %q", c.name, got, c.want)
		}
	}

	ws.BeforeWriteOnly = true
	emu.ClearRequests(t)
	if _, err := ws.Apply(certAddr, cases[0].cfg); err == nil || !strings.Contains(err.Error(), refused) {
		t.Errorf("apply before 1.11: %v", err)
	}
	if ops := emu.Ops(t); len(ops) != 0 {
		t.Errorf("requests %q, want none", ops)
	}
	if strings.Contains(ws.Stderr(), "MIIEkeyBODYsecret") {
		t.Error("plug-in stderr contains the key")
	}
}

// Whatever a request holds, a write-only attribute is null in what the
// plug-in answers: plan, apply, read, import and upgrade (the driver
// refuses any other answer as Terraform 1.11 does).
func TestCertificateWriteOnlyNullInEveryAnswer(t *testing.T) {
	emu.Reset(t)
	p := tfdriver.Start(t, pluginBinary)
	if d := p.Configure(tfdriver.Values{"api_id": apiID, "api_key": apiKey}); d.HasError() {
		t.Fatal(d.Err())
	}
	ws := newWorkspaceKeepingEmulator(t)
	siteID := createSite(t, ws, "tessaro_site.s", "www.example.com")
	schema, _ := p.GetSchema()
	b := schema.Resources["tessaro_custom_certificate"]
	if a := b.Attributes["private_key_wo"]; !a.WriteOnly || !a.Sensitive || a.Computed {
		t.Errorf("private_key_wo declared %v", a)
	}
	cfg := tfdriver.Values{"site_id": siteID, "certificate": certText, "private_key_wo": keyText,
		"passphrase_wo": pass1, "private_key_wo_version": 1}
	null := tfdriver.Values{"private_key_wo": nil, "passphrase_wo": nil}
	check := func(what string, v cty.Value, d tfdriver.Diags) {
		t.Helper()
		if d.HasError() {
			t.Fatalf("%s: %v", what, d.Err())
		}
		tfdriver.Expect(t, v, null)
	}

	ch, d := p.Plan(certType, tfdriver.Object{}, cfg)
	check("plan", ch.Planned, d)
	// An apply whose planned state carries the values (Terraform never sends
	// one) still returns them null.
	planned, err := b.Object(tfdriver.Values{"site_id": siteID, "certificate": certText, "private_key_wo": keyText,
		"passphrase_wo": pass1, "private_key_wo_version": 1, "id": tfdriver.Unknown})
	if err != nil {
		t.Fatal(err)
	}
	obj, d := p.ApplyResourceChange(certType, tfdriver.Object{}, tfdriver.Object{Value: planned}, cfg)
	check("apply", obj.Value, d)
	withValues, _ := b.Object(tfdriver.Values{"id": "12345", "site_id": siteID, "certificate": certText,
		"private_key_wo": keyText, "passphrase_wo": pass1})
	read, d := p.ReadResource(certType, tfdriver.Object{Value: withValues})
	check("read", read.Value, d)
	imported, d := p.ImportResourceState(certType, siteID)
	if len(imported) == 1 {
		check("import", imported[0].Value, d)
	} else {
		t.Errorf("import: %d objects, %v", len(imported), d.Err())
	}
	upgraded, d := p.UpgradeResourceState(certType, 0, []byte(`{"id":"12345","site_id":"`+siteID+`","private_key_wo":"x","passphrase_wo":"y"}`))
	check("upgrade", upgraded, d)
}

func TestCertificateRead(t *testing.T) {
	ws := newWorkspace(t)
	siteID := createSite(t, ws, "tessaro_site.s", "www.example.com")
	cfg := tfdriver.Values{"site_id": siteID, "certificate": certText}
	if _, err := ws.Apply(certAddr, cfg); err != nil {
		t.Fatal(err)
	}
	tfdriver.Expect(t, ws.State(certAddr), tfdriver.Values{"private_key": nil, "passphrase": nil})
	if form := lastUpload(t); form["private_key"] != "" || form["passphrase"] != "" || len(form) != 4 {
		t.Errorf("upload without key and passphrase sent %v", form)
	}

	// A failed status call is an error with an "[ERROR]" line.
	emu.Inject(t, tfdriver.Fault{Path: "sites/status", Kind: "res", Res: 1})
	_, err := ws.Refresh(certAddr)
	if err == nil || !strings.Contains(err.Error(),
		"Error from Tessaro service when getting custom certificates list for site_id "+siteID+": ") {
		t.Fatalf("refresh with res 1: %v", err)
	}
	if !strings.Contains(ws.Stderr(), "[ERROR] Could not read custom certificate from Tessaro site for site_id: "+siteID+", ") {
		t.Error("no [ERROR] line for the failed read")
	}

	// The site is gone (9413): the read drops the certificate, no error.
	emu.ForgetSite(t, mustInt(t, siteID))
	res, err := ws.Refresh(certAddr)
	if err != nil || !res.State.IsNull() {
		t.Fatalf("refresh of a gone site: %v, state %s", err, tfdriver.Show(res.State))
	}
	if !strings.Contains(ws.Stderr(), "[INFO] Tessaro Site ID "+siteID+" has already been deleted: Error from Tessaro service") {
		t.Error("no [INFO] line for the gone site")
	}
}

func TestCertificateImport(t *testing.T) {
	ws := newWorkspace(t)
	siteID := createSite(t, ws, "tessaro_site.s", "www.example.com")
	if _, err := ws.Apply(certAddr, certConfig(siteID, pass1)); err != nil {
		t.Fatal(err)
	}

	// The import ID is the site ID.
	emu.ClearRequests(t)
	other := newWorkspaceKeepingEmulator(t)
	res, err := other.Import(certAddr, siteID)
	if err != nil {
		t.Fatal(err)
	}
	tfdriver.Expect(t, res.State, tfdriver.Values{"id": "12345", "site_id": siteID})
	if got, want := emu.Ops(t), []string{"sites/status"}; !reflect.DeepEqual(got, want) {
		t.Errorf("requests %q, want %q", got, want)
	}
	if form := emu.Requests(t); len(form) == 0 || form[len(form)-1].Form["site_id"] != siteID {
		t.Errorf("status asked for the wrong site: %v", form)
	}

	_, err = newWorkspaceKeepingEmulator(t).Import(certAddr, "999999")
	if err == nil || !strings.Contains(err.Error(), "Cannot import non-existent remote object") {
		t.Fatalf("import of an unknown site: %v", err)
	}
}
