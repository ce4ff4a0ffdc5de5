package e2e

// The attributes that name an object's parent (its site, rule or data
// center) force replacement: an object cannot move between parents at the
// service, so it is deleted where it is and created where it is to be.

import (
	"encoding/json"
	"fmt"
	"reflect"
	"sort"
	"strings"
	"testing"

	"tfdriver"

	"github.com/zclconf/go-cty/cty"
)

func jsonText(v interface{}) string {
	b, _ := json.Marshal(v)
	return string(b)
}

func pathStrings(paths []cty.Path) []string {
	out := []string{}
	for _, p := range paths {
		out = append(out, tfdriver.PathString(p))
	}
	sort.Strings(out)
	return out
}

// A change of a parent attribute is planned as a replacement naming that
// attribute; other changes stay updates in place.
func TestParentAttributesForceReplacement(t *testing.T) {
	emu.Reset(t)
	p := configured(t)
	acl := tfdriver.Values{"site_id": 1001, "rule_id": "api.acl.blacklisted_ips", "ips": "192.0.2.1"}
	waf := tfdriver.Values{"site_id": 1001, "rule_id": "api.threats.sql_injection", "security_rule_action": "api.threats.action.block_ip"}
	exception := tfdriver.Values{"site_id": 1001, "rule_id": "api.threats.sql_injection", "ips": "192.0.2.1"}
	vorn := tfdriver.Values{"site_id": "1001", "name": "block", "action": "RULE_ACTION_BLOCK", "filter": ""}
	dc := tfdriver.Values{"site_id": "1001", "name": "dc1", "server_address": "203.0.113.5"}
	server := tfdriver.Values{"site_id": "1001", "dc_id": "1002", "server_address": "203.0.113.6"}
	for _, c := range []struct {
		typ     string
		prior   tfdriver.Values
		attr    string
		value   interface{}
		replace bool
	}{
		{"tessaro_acl_security_rule", acl, "site_id", 1003, true},
		{"tessaro_acl_security_rule", acl, "rule_id", "api.acl.whitelisted_ips", true},
		{"tessaro_acl_security_rule", acl, "ips", "192.0.2.2", false},
		{"tessaro_waf_security_rule", waf, "site_id", 1003, true},
		{"tessaro_waf_security_rule", waf, "rule_id", "api.threats.cross_site_scripting", true},
		{"tessaro_security_rule_exception", exception, "site_id", 1003, true},
		{"tessaro_security_rule_exception", exception, "rule_id", "api.threats.backdoor", true},
		{"tessaro_vorn_rule", vorn, "site_id", "1003", true},
		{"tessaro_vorn_rule", vorn, "name", "block all", false},
		{"tessaro_data_center", dc, "site_id", "1003", true},
		{"tessaro_data_center_server", server, "site_id", "1003", true},
		{"tessaro_data_center_server", server, "dc_id", "1004", true},
		{"tessaro_data_center_server", server, "server_address", "203.0.113.7", false},
	} {
		t.Run(c.typ+"."+c.attr, func(t *testing.T) {
			schema, diags := p.GetSchema()
			if diags.HasError() {
				t.Fatal(diags.Err())
			}
			priorVal, err := schema.Resources[c.typ].Object(with(c.prior, "id", "77"))
			if err != nil {
				t.Fatal(err)
			}
			ch, diags := p.Plan(c.typ, tfdriver.Object{Value: priorVal}, with(c.prior, c.attr, c.value))
			if diags.HasError() {
				t.Fatal(diags.Err())
			}
			want, wantPaths := tfdriver.Update, []string{}
			if c.replace {
				want, wantPaths = tfdriver.Replace, []string{"." + c.attr}
			}
			if got := pathStrings(ch.RequiresReplace); ch.Action != want || !reflect.DeepEqual(got, wantPaths) {
				t.Errorf("planned %s requiring replacement of %q, want %s and %q", ch.Action, got, want, wantPaths)
			}
		})
	}
}

// The site and one object of every kind below it, as one configuration.
const (
	repSite      = "tessaro_site.s"
	repACL       = "tessaro_acl_security_rule.blocked"
	repException = "tessaro_security_rule_exception.office"
	repVorn      = "tessaro_vorn_rule.block"
	repDC        = "tessaro_data_center.dc"
	repServer    = "tessaro_data_center_server.second"
)

func siteWithEverything(domain string) []tfdriver.Resource {
	site := tfdriver.Attr(repSite, "id")
	return []tfdriver.Resource{
		{Addr: repSite, Config: tfdriver.Values{"domain": domain}},
		{Addr: repACL, Config: tfdriver.Values{"site_id": site, "rule_id": "api.acl.blacklisted_ips", "ips": "192.0.2.1,192.0.2.2"}},
		{Addr: repException, Config: tfdriver.Values{"site_id": site, "rule_id": tfdriver.Attr(repACL, "rule_id"), "ips": "198.51.100.7"}},
		{Addr: repVorn, Config: tfdriver.Values{"site_id": site, "name": "block", "action": "RULE_ACTION_BLOCK", "filter": `ClientIP == 192.0.2.9`}},
		{Addr: repDC, Config: tfdriver.Values{"site_id": site, "name": "dc1", "server_address": "203.0.113.5"}},
		{Addr: repServer, Config: tfdriver.Values{"site_id": site, "dc_id": tfdriver.Attr(repDC, "id"), "server_address": "203.0.113.6"}},
	}
}

// wantAllNoOp plans the configuration, which must hold no change.
func wantAllNoOp(t *testing.T, ws *tfdriver.Workspace, resources []tfdriver.Resource) {
	t.Helper()
	res, err := ws.PlanAll(resources)
	if err != nil {
		t.Fatalf("plan: %v", err)
	}
	for addr, r := range res {
		if r.Action != tfdriver.NoOp {
			t.Errorf("plan: %s %s, want no changes\nprior   %s\nplanned %s", addr, r.Action, tfdriver.Show(r.Prior), tfdriver.Show(r.Planned))
		}
	}
	emu.ClearRequests(t)
}

// siteHolds checks what the service holds for the site: the ACL rule's
// addresses, the exception on it, the Vorn Rule, the data center and both
// its servers.
func siteHolds(t *testing.T, siteID string) {
	t.Helper()
	site := emu.Site(t, siteID)
	if site == nil {
		t.Fatalf("the service has no site %s", siteID)
	}
	var ips interface{}
	for _, r := range site["status"].(map[string]interface{})["security"].(map[string]interface{})["acls"].(map[string]interface{})["rules"].([]interface{}) {
		if rule := r.(map[string]interface{}); rule["id"] == "api.acl.blacklisted_ips" {
			ips = rule["ips"]
		}
	}
	if want := []interface{}{"192.0.2.1", "192.0.2.2"}; !reflect.DeepEqual(ips, want) {
		t.Errorf("site %s blocks %v, want %v", siteID, ips, want)
	}
	if ex := storedExceptions(t, siteID, "acls", "api.acl.blacklisted_ips"); len(ex) != 1 ||
		!strings.Contains(jsonText(ex[0]), "198.51.100.7") {
		t.Errorf("site %s exceptions %s, want the one for 198.51.100.7", siteID, jsonText(ex))
	}
	rules, _ := site["vorn_rules"].(map[string]interface{})
	if len(rules) != 1 || !strings.Contains(jsonText(rules), `"name":"block"`) {
		t.Errorf("site %s Vorn Rules %s, want the rule named block", siteID, jsonText(rules))
	}
	dcs := emuDataCenters(t, siteID)
	if len(dcs) != 1 {
		t.Fatalf("site %s data centers %s, want one", siteID, jsonText(dcs))
	}
	var addrs []interface{}
	for _, s := range dcs[0].(map[string]interface{})["servers"].([]interface{}) {
		addrs = append(addrs, s.(map[string]interface{})["address"])
	}
	if want := []interface{}{"203.0.113.5", "203.0.113.6"}; !reflect.DeepEqual(addrs, want) {
		t.Errorf("site %s data center servers %v, want %v", siteID, addrs, want)
	}
}

// A new domain replaces the site and, in the same apply, everything under
// it: dependents destroyed first, then the site; the new site created, then
// its dependents.
func TestSiteReplacedWithEverythingUnderIt(t *testing.T) {
	ws := newWorkspace(t)
	res, err := ws.ApplyAll(siteWithEverything("www.example.com"))
	if err != nil {
		t.Fatal(err)
	}
	for addr, r := range res {
		if r.Action != tfdriver.Create {
			t.Errorf("%s: %s, want create", addr, r.Action)
		}
	}
	oldSite := tfdriver.String(ws.State(repSite), "id")
	siteHolds(t, oldSite)
	emu.ClearRequests(t)

	res, err = ws.ApplyAll(siteWithEverything("www.example.org"))
	if err != nil {
		t.Fatalf("replacing the site: %v (%s)", err, res)
	}
	for addr, want := range map[string][]string{
		repSite: {".domain"}, repACL: {".site_id"}, repException: {".site_id"}, repVorn: {".site_id"},
		repDC: {".site_id"}, repServer: {".dc_id", ".site_id"},
	} {
		if got := pathStrings(res[addr].RequiresReplace); res[addr].Action != tfdriver.Replace || !reflect.DeepEqual(got, want) {
			t.Errorf("%s: %s requiring replacement of %q, want replace for %q", addr, res[addr].Action, got, want)
		}
	}
	newSite := tfdriver.String(ws.State(repSite), "id")
	oldDC, newDC := tfdriver.String(res[repDC].Prior, "id"), tfdriver.String(ws.State(repDC), "id")
	v2 := func(method, site, rest string) string { return method + " v2/sites/" + site + "/rules" + rest }
	oldRule := tfdriver.String(res[repVorn].Prior, "id")
	newRule := tfdriver.String(ws.State(repVorn), "id")
	wantOps(t, "replace",
		// The plan walk refreshes every object.
		"sites/status", "sites/status", "sites/status", v2("GET", oldSite, "/"+oldRule),
		"sites/dataCenters/list", "sites/dataCenters/list",
		// Dependents destroyed, last first; then the site.
		"sites/dataCenters/servers/delete", "sites/dataCenters/delete", v2("DELETE", oldSite, "/"+oldRule),
		"sites/configure/whitelists", "sites/configure/acl", "sites/delete",
		// The new site, then everything under it.
		"sites/add", "sites/status",
		"sites/configure/acl", "sites/status",
		"sites/configure/whitelists", "sites/status",
		v2("POST", newSite, ""), v2("GET", newSite, "/"+newRule),
		"sites/dataCenters/add", "sites/dataCenters/edit", "sites/dataCenters/list",
		"sites/dataCenters/servers/add", "sites/dataCenters/servers/edit", "sites/dataCenters/list")
	if emu.Site(t, oldSite) != nil {
		t.Errorf("the old site %s is still there", oldSite)
	}
	siteHolds(t, newSite)
	tfdriver.Expect(t, ws.State(repServer), tfdriver.Values{"site_id": newSite, "dc_id": newDC})
	if newSite == oldSite || newDC == oldDC {
		t.Errorf("site %s -> %s, data center %s -> %s: want new ones", oldSite, newSite, oldDC, newDC)
	}
	wantAllNoOp(t, ws, siteWithEverything("www.example.org"))
	noSecrets(t, "plug-in stderr", ws.Stderr())
}

// storedRule is the emulator's entry of a site's rule under
// security.<list>.rules.
func storedRule(t *testing.T, siteID, list, ruleID string) map[string]interface{} {
	t.Helper()
	security := emu.Site(t, siteID)["status"].(map[string]interface{})["security"].(map[string]interface{})
	for _, r := range security[list].(map[string]interface{})["rules"].([]interface{}) {
		if rule := r.(map[string]interface{}); rule["id"] == ruleID {
			return rule
		}
	}
	t.Fatalf("site %s lists no rule %s", siteID, ruleID)
	return nil
}

// A rule resource moved to another rule or site leaves the rule it named
// before cleared (ACL) or reset (WAF) at the service.
func TestMovedRuleLeavesTheOldOneCleared(t *testing.T) {
	ws := newWorkspace(t)
	site := createSite(t, ws, "tessaro_site.s", "www.example.com")
	other := createSite(t, ws, "tessaro_site.other", "www.example.net")
	ips := func(site, rule string) interface{} { return storedRule(t, site, "acls", rule)["ips"] }
	action := func(site, rule string) interface{} { return storedRule(t, site, "waf", rule)["action"] }
	for _, c := range []struct {
		name, addr, op string
		from, to       tfdriver.Values
		old, moved     func() interface{}
		oldWant        interface{}
	}{
		{"acl rule_id", aclAddr, "sites/configure/acl",
			tfdriver.Values{"site_id": mustInt(t, site), "rule_id": "api.acl.blacklisted_ips", "ips": "192.0.2.1"},
			tfdriver.Values{"site_id": mustInt(t, site), "rule_id": "api.acl.whitelisted_ips", "ips": "192.0.2.1"},
			func() interface{} { return ips(site, "api.acl.blacklisted_ips") },
			func() interface{} { return ips(site, "api.acl.whitelisted_ips") }, []interface{}{}},
		{"acl site_id", aclAddr, "sites/configure/acl",
			tfdriver.Values{"site_id": mustInt(t, site), "rule_id": "api.acl.blacklisted_ips", "ips": "192.0.2.1"},
			tfdriver.Values{"site_id": mustInt(t, other), "rule_id": "api.acl.blacklisted_ips", "ips": "192.0.2.1"},
			func() interface{} { return ips(site, "api.acl.blacklisted_ips") },
			func() interface{} { return ips(other, "api.acl.blacklisted_ips") }, []interface{}{}},
		{"waf rule_id", wafAddr, "sites/configure/security",
			tfdriver.Values{"site_id": mustInt(t, site), "rule_id": "api.threats.backdoor", "security_rule_action": "api.threats.action.block_ip"},
			tfdriver.Values{"site_id": mustInt(t, site), "rule_id": "api.threats.sql_injection", "security_rule_action": "api.threats.action.block_ip"},
			func() interface{} { return action(site, "api.threats.backdoor") },
			func() interface{} { return action(site, "api.threats.sql_injection") }, "api.threats.action.quarantine_url"},
	} {
		t.Run(c.name, func(t *testing.T) {
			mustApply(t, ws, "create", c.addr, c.from, tfdriver.Create)
			emu.ClearRequests(t)
			res := mustApply(t, ws, "move", c.addr, c.to, tfdriver.Replace)
			if got := pathStrings(res.RequiresReplace); len(got) != 1 {
				t.Errorf("requires replacement of %q, want the one attribute moved", got)
			}
			wantOps(t, "move", "sites/status", c.op, c.op, "sites/status")
			if got := c.old(); !reflect.DeepEqual(got, c.oldWant) {
				t.Errorf("the rule named before holds %v, want %v", got, c.oldWant)
			}
			if got, want := c.moved(), c.to["ips"]; want != nil && !reflect.DeepEqual(got, []interface{}{want}) {
				t.Errorf("the rule moved to holds %v, want [%v]", got, want)
			}
			if got, want := c.moved(), c.to["security_rule_action"]; want != nil && got != want {
				t.Errorf("the rule moved to holds %v, want %v", got, want)
			}
			wantNoChanges(t, ws, c.addr, c.to)
			if _, err := ws.Destroy(c.addr); err != nil {
				t.Fatal(err)
			}
			emu.ClearRequests(t)
		})
	}
}

// A delete whose parent is already gone succeeds: the object went with it.
// The delete runs in a later process than the create, as in Terraform.
func TestDeleteWhereTheParentIsGone(t *testing.T) {
	const siteGoneLog = "[INFO] Tessaro Site ID %[1]s has already been deleted: "
	for _, c := range []struct {
		typ    string
		cfg    func(t *testing.T, site, dc string) tfdriver.Values
		gone   func(t *testing.T, site, dc string)
		delete string // the delete request that is still sent
		log    string // a line the delete logs, %[1]s the site ID ("": not checked)
	}{
		{"tessaro_acl_security_rule", func(t *testing.T, site, _ string) tfdriver.Values {
			return tfdriver.Values{"site_id": mustInt(t, site), "rule_id": "api.acl.blacklisted_ips", "ips": "192.0.2.1"}
		}, forgetSite, "sites/configure/acl", siteGoneLog},
		{"tessaro_waf_security_rule", func(t *testing.T, site, _ string) tfdriver.Values {
			return tfdriver.Values{"site_id": mustInt(t, site), "rule_id": "api.threats.ddos",
				"activation_mode": "api.threats.ddos.activation_mode.on", "ddos_traffic_threshold": "500"}
		}, forgetSite, "sites/configure/security", siteGoneLog},
		{"tessaro_security_rule_exception", func(t *testing.T, site, _ string) tfdriver.Values {
			return tfdriver.Values{"site_id": mustInt(t, site), "rule_id": "api.threats.sql_injection", "ips": "192.0.2.1"}
		}, forgetSite, "sites/configure/whitelists", siteGoneLog},
		{"tessaro_vorn_rule", func(t *testing.T, site, _ string) tfdriver.Values {
			return tfdriver.Values{"site_id": site, "name": "block", "action": "RULE_ACTION_BLOCK", "filter": ""}
		}, forgetSite, "DELETE v2/sites/1001/rules/1002", siteGoneLog},
		{"tessaro_data_center", func(t *testing.T, site, _ string) tfdriver.Values {
			return tfdriver.Values{"site_id": site, "name": "dc2", "server_address": "203.0.113.7"}
		}, forgetSite, "sites/dataCenters/delete", ""},
		{"tessaro_data_center_server", func(t *testing.T, site, dc string) tfdriver.Values {
			return tfdriver.Values{"site_id": site, "dc_id": dc, "server_address": "203.0.113.6"}
		}, forgetSite, "sites/dataCenters/servers/delete", ""},
		{"tessaro_data_center_server", func(t *testing.T, site, dc string) tfdriver.Values {
			return tfdriver.Values{"site_id": site, "dc_id": dc, "server_address": "203.0.113.6"}
		}, func(t *testing.T, _, dc string) {
			emu.V1(t, "sites/dataCenters/delete", map[string]string{"dc_id": dc})
		}, "sites/dataCenters/servers/delete", ""},
		{"tessaro_custom_certificate", func(t *testing.T, site, _ string) tfdriver.Values {
			return tfdriver.Values{"site_id": site, "certificate": certText, "private_key": keyText}
		}, forgetSite, "sites/customCertificate/remove",
			siteGoneLog + "Error from Tessaro service when deleting custom certificate for site_id %[1]s {\"res\":9413,"},
	} {
		t.Run(c.typ, func(t *testing.T) {
			emu.Reset(t)
			p := configured(t)
			site := mustCreate(t, p, "tessaro_site", tfdriver.Values{"domain": "www.example.com"})
			dc := ""
			if c.typ == "tessaro_data_center_server" {
				dc = mustCreate(t, p, "tessaro_data_center", tfdriver.Values{"site_id": site, "name": "dc1", "server_address": "203.0.113.5"})
			}
			obj, diags := create(p, c.typ, c.cfg(t, site, dc))
			if diags.HasError() {
				t.Fatal(diags.Err())
			}
			c.gone(t, site, dc)
			p = configured(t)
			emu.ClearRequests(t)
			gone, diags := p.ApplyResourceChange(c.typ, obj, tfdriver.Object{Value: cty.NullVal(obj.Value.Type()), Private: obj.Private}, nil)
			if diags.HasError() || !gone.Value.IsNull() {
				t.Fatalf("delete: %v, object %s", diags.Err(), tfdriver.Show(gone.Value))
			}
			if ops := emu.Ops(t); len(ops) == 0 || ops[0] != c.delete {
				t.Errorf("requests %q, want %s first", ops, c.delete)
			}
			if want := fmt.Sprintf(c.log, site); c.log != "" && !strings.Contains(p.Stderr(), want) {
				t.Errorf("no line %q", want)
			}
		})
	}
}

func forgetSite(t *testing.T, site, _ string) { emu.ForgetSite(t, mustInt(t, site)) }
