package e2e

import (
	"crypto/sha256"
	"encoding/base64"
	"encoding/hex"
	"reflect"
	"strings"
	"testing"

	"github.com/zclconf/go-cty/cty"
	ctyjson "github.com/zclconf/go-cty/cty/json"

	"tfdriver"
)

const certAddr = "tessaro_custom_certificate.c"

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
	inState := []string{"MIIEkeyBODYsecret", "first passphrase", "second passphrase"}
	anywhere := append([]string{"MIIBcertBODYsecret", b64(strings.TrimSpace(certText)),
		b64(strings.TrimSpace(keyText))}, inState...)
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

func TestCertificateLifecycle(t *testing.T) {
	ws := newWorkspace(t)
	site1 := createSite(t, ws, "tessaro_site.one", "one.example.com")
	site2 := createSite(t, ws, "tessaro_site.two", "two.example.com")
	var watch secretWatch
	step := func(name string, res *tfdriver.Result, err error, action tfdriver.Action, ops ...string) *tfdriver.Result {
		t.Helper()
		watch.add(t, res)
		if err != nil {
			t.Fatalf("%s: %v", name, err)
		}
		if res.Action != action {
			t.Fatalf("%s: action %s, want %s", name, res.Action, action)
		}
		if got := emu.Ops(t); !reflect.DeepEqual(got, ops) {
			t.Errorf("%s: requests %q, want %q", name, got, ops)
		}
		emu.ClearRequests(t)
		return res
	}
	noChanges := func(name string, cfg tfdriver.Values) {
		t.Helper()
		res, err := ws.Plan(certAddr, cfg)
		step(name, res, err, tfdriver.NoOp, "sites/status")
	}

	// Create: the form carries the Base64 of the trimmed certificate and key
	// and the passphrase as given; the state holds digests.
	cfg := certConfig(site1, pass1)
	emu.ClearRequests(t)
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
	if got := emu.Site(t, site1)["certificate"].(map[string]interface{})["certificate"]; got != strings.TrimSpace(certText) {
		t.Errorf("emulator holds certificate %q", got)
	}
	noChanges("plan after create", cfg)

	// A new passphrase replaces the certificate: removal, then upload.
	cfg = certConfig(site1, pass2)
	res, err = ws.Apply(certAddr, cfg)
	upload = lastUpload(t)
	step("new passphrase", res, err, tfdriver.Replace, "sites/status",
		"sites/customCertificate/remove", "sites/customCertificate/upload", "sites/status")
	if upload["passphrase"] != pass2 {
		t.Errorf("uploaded passphrase %q", upload["passphrase"])
	}
	if len(res.RequiresReplace) != 1 || tfdriver.PathString(res.RequiresReplace[0]) != ".passphrase" {
		t.Errorf("requires replace %v", res.RequiresReplace)
	}
	tfdriver.Expect(t, res.State, tfdriver.Values{"passphrase": sha256Hex(pass2), "private_key": sha256Hex(keyText)})
	noChanges("plan after replacement", cfg)

	// A new site_id: one upload to the new site through the edit, no
	// removal, no read; the old site keeps its certificate.
	cfg = certConfig(site2, pass2)
	res, err = ws.Apply(certAddr, cfg)
	upload = lastUpload(t)
	step("new site", res, err, tfdriver.Update, "sites/status", "sites/customCertificate/upload")
	if upload["site_id"] != site2 || upload["private_key"] != b64(strings.TrimSpace(keyText)) {
		t.Errorf("upload form %v", upload)
	}
	tfdriver.Expect(t, res.State, tfdriver.Values{"id": "12345", "site_id": site2, "passphrase": sha256Hex(pass2)})
	if emu.Site(t, site1)["certificate"] == nil || emu.Site(t, site2)["certificate"] == nil {
		t.Error("both sites should hold a certificate")
	}
	noChanges("plan after moving", cfg)

	res, err = ws.Destroy(certAddr)
	step("destroy", res, err, tfdriver.Delete, "sites/status", "sites/customCertificate/remove")
	if !res.State.IsNull() || emu.Site(t, site2)["certificate"] != nil {
		t.Errorf("after destroy: state %s, emulator %v", tfdriver.Show(res.State), emu.Site(t, site2)["certificate"])
	}
	watch.check(t, ws)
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
