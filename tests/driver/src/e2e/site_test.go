package e2e

import (
	"strings"
	"testing"

	"tfdriver"
)

const siteAddr = "tessaro_site.main"

func TestSiteValidate(t *testing.T) {
	ws := newWorkspace(t)
	cases := []struct{ domain, wantErr string }{
		{"www.example.com", ""},
		{"www.example.", ""}, // three pieces, the last one empty
		{"example.com", `"domain" must be a fully qualified domain name (`},
		{"localhost", `got: localhost`},
	}
	for _, c := range cases {
		_, err := ws.Validate(siteAddr, tfdriver.Values{"domain": c.domain})
		if c.wantErr == "" && err != nil || c.wantErr != "" && (err == nil || !strings.Contains(err.Error(), c.wantErr)) {
			t.Errorf("domain %q: %v, want error %q", c.domain, err, c.wantErr)
		}
	}
	wantOps(t, "validate")
}

func TestSiteLifecycle(t *testing.T) {
	ws := newWorkspace(t)
	cfg := tfdriver.Values{"domain": "www.example.com", "active": "bypass", "remove_ssl": "true"}

	// Create: AddSite with every add-time field, the non-empty settings in
	// their fixed order, then the read.
	res, err := ws.Apply(siteAddr, cfg)
	if err != nil {
		t.Fatal(err)
	}
	if res.Action != tfdriver.Create {
		t.Errorf("create planned %s", res.Action)
	}
	tfdriver.Expect(t, res.Planned, tfdriver.Values{"id": tfdriver.Unknown, "site_creation_date": tfdriver.Unknown,
		"dns_a_record_value": tfdriver.Unknown, "domain": "www.example.com", "active": "bypass"})
	tfdriver.Expect(t, res.State, tfdriver.Values{
		"id": "1001", "domain": "www.example.com", "active": "bypass", "remove_ssl": "true", "account_id": nil,
		"site_creation_date":     1700000001001,
		"dns_cname_record_name":  "www.example.com",
		"dns_cname_record_value": "1001.x.tessarodns.net",
		"dns_a_record_name":      "example.com",
		"dns_a_record_value":     []string{"192.0.2.10", "192.0.2.11"},
	})
	reqs := wantOps(t, "create", "sites/add", "sites/configure", "sites/configure", "sites/status")
	if len(reqs) == 4 {
		wantForm(t, reqs[0], map[string]string{"domain": "www.example.com", "account_id": "", "ref_id": "",
			"send_site_setup_emails": "", "site_ip": "", "force_ssl": ""})
		wantForm(t, reqs[1], map[string]string{"site_id": "1001", "param": "active", "value": "bypass"})
		wantForm(t, reqs[2], map[string]string{"site_id": "1001", "param": "remove_ssl", "value": "true"})
		wantForm(t, reqs[3], map[string]string{"site_id": "1001"})
	}
	wantNoChanges(t, ws, siteAddr, cfg)
	wantOps(t, "plan", "sites/status")

	// Update of a setting: every non-empty setting is sent again.
	cfg["active"] = "active"
	if res, err = ws.Apply(siteAddr, cfg); err != nil {
		t.Fatal(err)
	}
	if res.Action != tfdriver.Update {
		t.Errorf("update planned %s", res.Action)
	}
	tfdriver.Expect(t, res.State, tfdriver.Values{"id": "1001", "active": "active"})
	reqs = wantOps(t, "update", "sites/status", "sites/configure", "sites/configure", "sites/status")
	if len(reqs) == 4 {
		wantForm(t, reqs[1], map[string]string{"site_id": "1001", "param": "active", "value": "active"})
	}
	if got := emu.Site(t, "1001")["status"].(map[string]interface{})["active"]; got != "active" {
		t.Errorf("the service holds active = %v", got)
	}
	wantNoChanges(t, ws, siteAddr, cfg)
	emu.ClearRequests(t)

	// A new domain replaces the site: delete, then create.
	cfg["domain"] = "www.example.org"
	if res, err = ws.Plan(siteAddr, cfg); err != nil {
		t.Fatal(err)
	}
	if res.Action != tfdriver.Replace || len(res.RequiresReplace) != 1 || tfdriver.PathString(res.RequiresReplace[0]) != ".domain" {
		t.Errorf("plan of a new domain: %s, requires_replace %v; want a replacement for .domain", res.Action, res.RequiresReplace)
	}
	tfdriver.Expect(t, res.Planned, tfdriver.Values{"id": tfdriver.Unknown, "domain": "www.example.org"})
	wantOps(t, "plan replace", "sites/status")
	if res, err = ws.Apply(siteAddr, cfg); err != nil {
		t.Fatal(err)
	}
	tfdriver.Expect(t, res.State, tfdriver.Values{"id": "1002", "domain": "www.example.org", "dns_a_record_name": "example.org"})
	reqs = wantOps(t, "replace", "sites/status", "sites/delete", "sites/add", "sites/configure", "sites/configure", "sites/status")
	if len(reqs) == 6 {
		wantForm(t, reqs[1], map[string]string{"site_id": "1001"})
	}
	wantNoChanges(t, ws, siteAddr, cfg)
	emu.ClearRequests(t)

	// Import by site ID into another working directory, then destroy there.
	other := newWorkspaceKeepingEmulator(t)
	if _, err := other.Import(siteAddr, "999999"); err == nil || !strings.Contains(err.Error(), "Cannot import non-existent remote object") {
		t.Errorf("import of an unknown site: %v", err)
	}
	if res, err = other.Import(siteAddr, "1002"); err != nil {
		t.Fatal(err)
	}
	tfdriver.Expect(t, res.State, tfdriver.Values{"id": "1002", "domain": "www.example.org",
		"site_creation_date": 1700000001002, "dns_cname_record_value": "1002.x.tessarodns.net", "active": nil})
	wantOps(t, "import", "sites/status", "sites/status")
	wantNoChanges(t, other, siteAddr, tfdriver.Values{"domain": "www.example.org"})
	emu.ClearRequests(t)
	if res, err = other.Destroy(siteAddr); err != nil {
		t.Fatal(err)
	}
	if res.Action != tfdriver.Delete || !res.State.IsNull() {
		t.Errorf("destroy: %s, state %s", res.Action, tfdriver.Show(res.State))
	}
	reqs = wantOps(t, "destroy", "sites/status", "sites/delete")
	if len(reqs) == 2 {
		wantForm(t, reqs[1], map[string]string{"site_id": "1002"})
	}

	// The first directory still has the site: a refresh drops it quietly and
	// the next plan creates it again.
	if res, err = ws.Refresh(siteAddr); err != nil {
		t.Fatalf("refresh of a deleted site: %v", err)
	}
	if !res.State.IsNull() {
		t.Errorf("refresh kept %s", tfdriver.Show(res.State))
	}
	if res, err = ws.Plan(siteAddr, cfg); err != nil || res.Action != tfdriver.Create {
		t.Errorf("plan after the site vanished: %s %v, want create", res.Action, err)
	}
	noSecrets(t, "plug-in stderr", ws.Stderr()+other.Stderr())
}

func TestSiteForgottenByService(t *testing.T) {
	ws := newWorkspace(t)
	id := createSite(t, ws, siteAddr, "www.example.com")
	emu.ForgetSite(t, mustInt(t, id))
	if res, err := ws.Refresh(siteAddr); err != nil || !res.State.IsNull() {
		t.Fatalf("refresh: %v, state %s; want the object dropped without error", err, tfdriver.Show(res.State))
	}
	wantOps(t, "refresh", "sites/status")
}

func TestSitePartialCreate(t *testing.T) {
	ws := newWorkspace(t)
	cfg := tfdriver.Values{"domain": "www.example.com", "active": "bypass",
		"seal_location": "api.seal_location.none", "remove_ssl": "true"}
	emu.Inject(t, tfdriver.Fault{Path: "sites/configure", Form: map[string]string{"param": "seal_location"}, Kind: "res", Res: 1})

	res, err := ws.Apply(siteAddr, cfg)
	if err == nil || !strings.Contains(err.Error(), "Error from Tessaro service when updating site for siteID 1001: ") {
		t.Fatalf("apply: %v, want the UpdateSite error", err)
	}
	// The site exists at the service: the state keeps it beside the error,
	// tainted, so that nothing is orphaned.
	tfdriver.Expect(t, res.State, tfdriver.Values{"id": "1001", "domain": "www.example.com"})
	if !ws.Tainted(siteAddr) {
		t.Error("the partly created site is not tainted")
	}
	wantOps(t, "create", "sites/add", "sites/configure", "sites/configure")

	// The next apply replaces the tainted site.
	if res, err = ws.Apply(siteAddr, cfg); err != nil {
		t.Fatal(err)
	}
	if res.Action != tfdriver.Replace {
		t.Errorf("apply after a partial create: %s, want replace", res.Action)
	}
	tfdriver.Expect(t, res.State, tfdriver.Values{"id": "1002", "seal_location": "api.seal_location.none"})
	wantOps(t, "replace", "sites/status", "sites/delete", "sites/add",
		"sites/configure", "sites/configure", "sites/configure", "sites/status")
	wantNoChanges(t, ws, siteAddr, cfg)
}

func TestSiteReadFaults(t *testing.T) {
	const read = "site status JSON response for domain www.example.com (site id: 1001)"
	cases := []struct {
		fault   tfdriver.Fault
		wantErr string
	}{
		{tfdriver.Fault{Kind: "html502"}, "Error parsing " + read},
		{tfdriver.Fault{Kind: "close"}, "Error getting site status for domain www.example.com (site id: 1001): "},
		{tfdriver.Fault{Kind: "res", Res: "9413"}, `Error from Tessaro service when getting site status for domain www.example.com (site id: 1001): {"res":"9413"`},
	}
	for _, c := range cases {
		t.Run(c.fault.Kind, func(t *testing.T) {
			ws := newWorkspace(t)
			createSite(t, ws, siteAddr, "www.example.com")
			before := ws.State(siteAddr)
			c.fault.Path = "sites/status"
			emu.Inject(t, c.fault)
			if _, err := ws.Refresh(siteAddr); err == nil || !strings.Contains(err.Error(), c.wantErr) {
				t.Errorf("refresh: %v, want %q", err, c.wantErr)
			}
			wantOps(t, "refresh (nothing is retried)", "sites/status")
			if !ws.State(siteAddr).RawEquals(before) {
				t.Errorf("a failed refresh changed the state to %s", tfdriver.Show(ws.State(siteAddr)))
			}
		})
	}
}
