package e2e

import (
	"strings"
	"testing"

	"tfdriver"
)

const exceptionAddr = "tessaro_security_rule_exception.ex"

// storedExceptions is the emulator's exception list of a site's rule, found
// under security.<list>.rules.
func storedExceptions(t *testing.T, siteID, list, ruleID string) []interface{} {
	t.Helper()
	site := emu.Site(t, siteID)
	if site == nil {
		t.Fatalf("the service has no site %s", siteID)
	}
	security, _ := site["status"].(map[string]interface{})["security"].(map[string]interface{})
	rules, _ := security[list].(map[string]interface{})["rules"].([]interface{})
	for _, r := range rules {
		rule := r.(map[string]interface{})
		if rule["id"] == ruleID {
			exceptions, _ := rule["exceptions"].([]interface{})
			return exceptions
		}
	}
	t.Fatalf("the service lists no rule %s under %s", ruleID, list)
	return nil
}

func TestSecurityRuleExceptionLifecycle(t *testing.T) {
	ws := newWorkspace(t)
	siteID := createSite(t, ws, "tessaro_site.s", "www.example.com")
	const rule = "api.threats.sql_injection"
	cfg := tfdriver.Values{"site_id": mustInt(t, siteID), "rule_id": rule, "ips": "1.2.3.4,5.6.7.8",
		"continents": "EU", "url_patterns": "prefix", "urls": "/admin", "whitelist_id": "12"}

	// Create: the add sends the rule's accepted parameters only (never
	// continents), the answer's exception_id becomes the ID, the read finds
	// the exception among the WAF rules.
	res, err := ws.Apply(exceptionAddr, cfg)
	if err != nil {
		t.Fatal(err)
	}
	if res.Action != tfdriver.Create {
		t.Errorf("create planned %s", res.Action)
	}
	whitelistID := tfdriver.String(res.State, "id")
	tfdriver.Expect(t, res.State, tfdriver.Values{"id": "1002", "site_id": mustInt(t, siteID), "rule_id": rule,
		"ips": "1.2.3.4,5.6.7.8", "continents": "EU", "whitelist_id": "12", "countries": nil})
	reqs := wantOps(t, "create", "sites/configure/whitelists", "sites/status")
	if len(reqs) == 2 {
		wantForm(t, reqs[0], map[string]string{"site_id": siteID, "rule_id": rule, "exception_id_only": "true",
			"ips": "1.2.3.4,5.6.7.8", "url_patterns": "prefix", "urls": "/admin"})
		wantForm(t, reqs[1], map[string]string{"site_id": siteID})
	}
	if got := len(storedExceptions(t, siteID, "waf", rule)); got != 1 {
		t.Errorf("the service holds %d exceptions, want 1", got)
	}
	wantNoChanges(t, ws, exceptionAddr, cfg)
	// The same IPs in another order are no change either.
	reordered := tfdriver.Values{}
	for k, v := range cfg {
		reordered[k] = v
	}
	reordered["ips"] = "5.6.7.8,1.2.3.4"
	wantNoChanges(t, ws, exceptionAddr, reordered)
	emu.ClearRequests(t)

	// Update: the edit names the exception by its whitelist ID.
	cfg["ips"] = "9.9.9.9"
	cfg["countries"] = "DE"
	if res, err = ws.Apply(exceptionAddr, cfg); err != nil {
		t.Fatal(err)
	}
	if res.Action != tfdriver.Update {
		t.Errorf("update planned %s", res.Action)
	}
	tfdriver.Expect(t, res.State, tfdriver.Values{"id": whitelistID, "ips": "9.9.9.9", "countries": "DE"})
	reqs = wantOps(t, "update", "sites/status", "sites/configure/whitelists", "sites/status")
	if len(reqs) == 3 {
		wantForm(t, reqs[1], map[string]string{"site_id": siteID, "rule_id": rule, "whitelist_id": whitelistID,
			"ips": "9.9.9.9", "countries": "DE", "url_patterns": "prefix", "urls": "/admin"})
	}
	wantNoChanges(t, ws, exceptionAddr, cfg)
	emu.ClearRequests(t)

	// Import into other working directories. site_id/rule_id/whitelist_id
	// names the exception; site_id/rule_id names none, so nothing is found.
	imported := newWorkspaceKeepingEmulator(t)
	if res, err = imported.Import(exceptionAddr, siteID+"/"+rule+"/"+whitelistID); err != nil {
		t.Fatal(err)
	}
	tfdriver.Expect(t, res.State, tfdriver.Values{"id": whitelistID, "site_id": mustInt(t, siteID), "rule_id": rule, "ips": nil})
	wantOps(t, "import", "sites/status")
	wantNoChanges(t, imported, exceptionAddr, tfdriver.Values{"site_id": mustInt(t, siteID), "rule_id": rule})
	emu.ClearRequests(t)

	other := newWorkspaceKeepingEmulator(t)
	_, err = other.Import(exceptionAddr, siteID+"/"+rule)
	if err == nil || !strings.Contains(err.Error(), "Cannot import non-existent remote object") {
		t.Errorf("import of site_id/rule_id: %v, want the object not found", err)
	}
	if !other.State(exceptionAddr).IsNull() {
		t.Errorf("import of site_id/rule_id stored %s", tfdriver.Show(other.State(exceptionAddr)))
	}
	wantOps(t, "import site_id/rule_id", "sites/status")
	for _, id := range []string{"1001/" + rule + "/", "x/" + rule + "/1"} {
		if _, err := other.Import(exceptionAddr, id); err == nil {
			t.Errorf("import of %q succeeded", id)
		}
	}
	_, err = other.Import(exceptionAddr, "1001")
	if want := `unexpected format of ID ("1001"), expected site_id/rule_id`; err == nil || !strings.Contains(err.Error(), want) {
		t.Errorf("import of 1001: %v, want %q", err, want)
	}
	wantOps(t, "malformed imports")

	// Destroy: the delete names the exception; the service forgets it.
	if res, err = ws.Destroy(exceptionAddr); err != nil {
		t.Fatal(err)
	}
	if res.Action != tfdriver.Delete || !res.State.IsNull() {
		t.Errorf("destroy: %s, state %s", res.Action, tfdriver.Show(res.State))
	}
	reqs = wantOps(t, "destroy", "sites/status", "sites/configure/whitelists")
	if len(reqs) == 2 {
		wantForm(t, reqs[1], map[string]string{"site_id": siteID, "rule_id": rule, "whitelist_id": whitelistID,
			"delete_whitelist": "true"})
	}
	if got := len(storedExceptions(t, siteID, "waf", rule)); got != 0 {
		t.Errorf("the service still holds %d exceptions", got)
	}
	if res, err = ws.Plan(exceptionAddr, nil); err != nil || res.Action != tfdriver.NoOp {
		t.Errorf("plan after destroy: %s %v, want no changes", res.Action, err)
	}
	// The directory that imported it finds the exception gone and plans to
	// create it again.
	if res, err = imported.Plan(exceptionAddr, tfdriver.Values{"site_id": mustInt(t, siteID), "rule_id": rule}); err != nil || res.Action != tfdriver.Create {
		t.Errorf("plan of the deleted exception: %s %v, want create", res.Action, err)
	}
	noSecrets(t, "plug-in stderr", ws.Stderr()+imported.Stderr()+other.Stderr())
}

func TestSecurityRuleExceptionACLRuleAndSiteGone(t *testing.T) {
	ws := newWorkspace(t)
	siteID := createSite(t, ws, "tessaro_site.s", "www.example.com")
	const rule = "api.acl.blacklisted_ips"
	cfg := tfdriver.Values{"site_id": mustInt(t, siteID), "rule_id": rule, "client_apps": "11,12",
		"client_app_types": "4", "urls": "/login"}

	res, err := ws.Apply(exceptionAddr, cfg)
	if err != nil {
		t.Fatal(err)
	}
	reqs := wantOps(t, "create", "sites/configure/whitelists", "sites/status")
	if len(reqs) == 2 {
		wantForm(t, reqs[0], map[string]string{"site_id": siteID, "rule_id": rule, "exception_id_only": "true",
			"client_apps": "11,12", "urls": "/login"})
	}
	if got := len(storedExceptions(t, siteID, "acls", rule)); got != 1 {
		t.Errorf("the service holds %d exceptions under the ACL rule, want 1", got)
	}
	tfdriver.Expect(t, res.State, tfdriver.Values{"id": "1002", "client_app_types": "4"})
	wantNoChanges(t, ws, exceptionAddr, cfg)

	// The site vanishes: the read drops the exception without an error.
	emu.ForgetSite(t, mustInt(t, siteID))
	emu.ClearRequests(t)
	if res, err = ws.Refresh(exceptionAddr); err != nil || !res.State.IsNull() {
		t.Fatalf("refresh: %v, state %s; want the object dropped without error", err, tfdriver.Show(res.State))
	}
	wantOps(t, "refresh", "sites/status")
	noSecrets(t, "plug-in stderr", ws.Stderr())
}

func TestSecurityRuleExceptionErrors(t *testing.T) {
	ws := newWorkspace(t)
	siteID := createSite(t, ws, "tessaro_site.s", "www.example.com")

	// A rule that takes no exceptions is refused before any request.
	_, err := ws.Apply(exceptionAddr, tfdriver.Values{"site_id": mustInt(t, siteID), "rule_id": "api.acl.whitelisted_ips", "ips": "1.2.3.4"})
	if want := "Error configuring security rule exception: invalid rule_id (api.acl.whitelisted_ips)"; err == nil || !strings.Contains(err.Error(), want) {
		t.Errorf("create for api.acl.whitelisted_ips: %v, want %q", err, want)
	}
	if !ws.State(exceptionAddr).IsNull() {
		t.Errorf("a refused create stored %s", tfdriver.Show(ws.State(exceptionAddr)))
	}
	wantOps(t, "refused create")

	// A failing delete keeps the exception in the state.
	cfg := tfdriver.Values{"site_id": mustInt(t, siteID), "rule_id": "api.threats.ddos", "ips": "1.2.3.4"}
	if _, err = ws.Apply(exceptionAddr, cfg); err != nil {
		t.Fatal(err)
	}
	emu.ClearRequests(t)
	emu.Inject(t, tfdriver.Fault{Path: "sites/configure/whitelists", Kind: "res", Res: 1})
	_, err = ws.Destroy(exceptionAddr)
	if want := "Error from Tessaro service when deleting security rule exception for rule_id (api.threats.ddos) and site_id (" + siteID + "): "; err == nil || !strings.Contains(err.Error(), want) {
		t.Errorf("failing delete: %v, want %q", err, want)
	}
	if tfdriver.String(ws.State(exceptionAddr), "id") != "1002" {
		t.Errorf("a failing delete left %s", tfdriver.Show(ws.State(exceptionAddr)))
	}
	wantOps(t, "failing delete", "sites/status", "sites/configure/whitelists")
	wantNoChanges(t, ws, exceptionAddr, cfg)
	noSecrets(t, "plug-in stderr", ws.Stderr())
}
