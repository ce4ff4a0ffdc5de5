package e2e

// The data sources tessaro_site and tessaro_data_centers: read in the plan
// walk, used by a resource's argument, asserted in check blocks; an unknown
// site is an error naming it. And the validation every type shares: a null
// required argument is refused, an unknown one passes.

import (
	"sort"
	"strings"
	"testing"

	"tfdriver"

	"github.com/zclconf/go-cty/cty"
)

func TestSiteDataSource(t *testing.T) {
	ws := newWorkspace(t)
	siteID := createSite(t, ws, "tessaro_site.s", "www.example.com")
	const data = "tessaro_site.shop"
	ws.Data = map[string]tfdriver.Values{data: {"site_id": mustInt(t, siteID)}}
	if _, err := ws.PlanData(); err != nil {
		t.Fatal(err)
	}
	wantOps(t, "read", "sites/status")
	got := ws.DataState(data)
	tfdriver.Expect(t, got, tfdriver.Values{
		"id": siteID, "site_id": mustInt(t, siteID), "domain": "www.example.com",
		"status": "pending-dns-changes", "account_id": 4242, "acceleration_level": "standard",
		"active": "active", "display_name": "www.example.com", "site_creation_date": 1700000001001,
		"ips": []string{"198.51.100.7"}, "ssl_origin_detected": false, "ssl_detection_status": "ok",
		"acl_rule_ids": []string{"api.acl.blacklisted_countries", "api.acl.blacklisted_urls",
			"api.acl.blacklisted_ips", "api.acl.whitelisted_ips"},
	})
	dns := tfdriver.FromCty(tfdriver.Get(got, "dns")).([]interface{})
	if len(dns) != 2 || dns[1].(map[string]interface{})["type"] != "A" ||
		len(dns[1].(map[string]interface{})["values"].([]interface{})) != 2 {
		t.Errorf("dns = %s", tfdriver.Show(tfdriver.Get(got, "dns")))
	}
	original := tfdriver.FromCty(tfdriver.Get(got, "original_dns")).([]interface{})
	if len(original) != 1 || original[0].(map[string]interface{})["record_name"] != "www.example.com" {
		t.Errorf("original_dns = %s", tfdriver.Show(tfdriver.Get(got, "original_dns")))
	}
	waf := map[string]interface{}{}
	for _, r := range tfdriver.FromCty(tfdriver.Get(got, "waf_rules")).([]interface{}) {
		waf[r.(map[string]interface{})["rule_id"].(string)] = r.(map[string]interface{})["action"]
	}
	if len(waf) != 7 || waf["api.threats.sql_injection"] != "api.threats.action.block_request" || waf["api.threats.ddos"] != "" {
		t.Errorf("waf_rules = %v", waf)
	}

	// A resource's argument taken from the data source: read first in the
	// plan walk, then the resource planned with the value.
	cfg := tfdriver.Values{
		"site_id": tfdriver.DataAttr(data, "site_id"),
		"rule_id": "api.acl.blacklisted_ips",
		"ips": tfdriver.Ref{Data: data, Get: func(v cty.Value) interface{} {
			return strings.Join(tfdriver.Strings(v, "ips"), ",")
		}},
	}
	res, err := ws.Apply(aclAddr, cfg)
	if err != nil {
		t.Fatal(err)
	}
	tfdriver.Expect(t, res.State, tfdriver.Values{"site_id": mustInt(t, siteID), "ips": "198.51.100.7"})
	// The data source's read comes before the resource's operations.
	wantOps(t, "apply", "sites/status", "sites/configure/acl", "sites/status")
	wantNoChanges(t, ws, aclAddr, cfg)
}

func TestDataCentersDataSource(t *testing.T) {
	ws := newWorkspace(t)
	siteID := createSite(t, ws, "tessaro_site.s", "www.example.com")
	mustApply(t, ws, "standby data center", dcAddr, tfdriver.Values{
		"site_id": siteID, "name": "backup", "server_address": "203.0.113.5", "is_standby": "true"}, tfdriver.Create)
	emu.ClearRequests(t)

	const data = "tessaro_data_centers.all"
	ws.Data = map[string]tfdriver.Values{data: {"site_id": siteID}}
	if _, err := ws.PlanData(); err != nil {
		t.Fatal(err)
	}
	wantOps(t, "read", "sites/dataCenters/list")
	got := ws.DataState(data)
	tfdriver.Expect(t, got, tfdriver.Values{"id": siteID, "site_id": siteID})
	dcs := tfdriver.FromCty(tfdriver.Get(got, "data_centers")).([]interface{})
	if len(dcs) != 1 {
		t.Fatalf("data_centers = %s", tfdriver.Show(tfdriver.Get(got, "data_centers")))
	}
	dc := dcs[0].(map[string]interface{})
	// isActive is `active` here, as the service names it: a standby data
	// center is not active.
	if dc["name"] != "backup" || dc["active"] != "false" || dc["enabled"] != "true" || dc["id"] != tfdriver.String(ws.State(dcAddr), "id") {
		t.Errorf("data center %v", dc)
	}
	servers := dc["servers"].([]interface{})
	if len(servers) != 1 || servers[0].(map[string]interface{})["address"] != "203.0.113.5" ||
		servers[0].(map[string]interface{})["standby"] != "false" {
		t.Errorf("servers %v", servers)
	}

	// The first data center's ID as a server's dc_id.
	cfg := tfdriver.Values{
		"site_id": tfdriver.DataAttr(data, "site_id"),
		"dc_id": tfdriver.Ref{Data: data, Get: func(v cty.Value) interface{} {
			return tfdriver.FromCty(tfdriver.Get(v, "data_centers").Index(cty.NumberIntVal(0)).GetAttr("id"))
		}},
		"server_address": "203.0.113.9",
	}
	res, err := ws.Apply(serverAddr, cfg)
	if err != nil {
		t.Fatal(err)
	}
	tfdriver.Expect(t, res.State, tfdriver.Values{"dc_id": dc["id"], "server_address": "203.0.113.9"})
	wantNoChanges(t, ws, serverAddr, cfg)
}

// Check blocks as Terraform 1.5 plays them: the scoped data source is read
// on every plan, a failed assertion is a warning, and so is a scoped data
// source that cannot be read; the plan goes on.
func TestDataSourcesInCheckBlocks(t *testing.T) {
	ws := newWorkspace(t)
	siteID := mustInt(t, createSite(t, ws, "tessaro_site.s", "www.example.com"))
	status := func(want string) func(cty.Value) bool {
		return func(v cty.Value) bool { return tfdriver.String(v, "status") == want }
	}
	ws.Checks = []tfdriver.Check{
		{Name: "pending", DataAddr: "tessaro_site.a", DataConfig: tfdriver.Values{"site_id": siteID},
			Assert: status("pending-dns-changes"), ErrorMessage: "the site is not pending"},
		{Name: "configured", DataAddr: "tessaro_site.b", DataConfig: tfdriver.Values{"site_id": siteID},
			Assert: status("fully_configured"), ErrorMessage: "the site is not fully configured"},
		{Name: "gone", DataAddr: "tessaro_site.c", DataConfig: tfdriver.Values{"site_id": 987654},
			Assert: status("fully_configured"), ErrorMessage: "unreachable"},
	}
	res, err := ws.PlanData()
	if err != nil {
		t.Fatalf("a check block failed the plan: %v", err)
	}
	var warnings []string
	for _, w := range res.Diags.Warnings() {
		warnings = append(warnings, w.Summary+": "+w.Detail)
	}
	if len(warnings) != 2 || !strings.Contains(warnings[1], "(site id: 987654)") ||
		warnings[0] != `Check block assertion failed: check "configured": the site is not fully configured` {
		t.Errorf("warnings %q", warnings)
	}
	wantOps(t, "checks", "sites/status", "sites/status", "sites/status")
}

func TestDataSourceUnknownSite(t *testing.T) {
	cases := []struct {
		addr string
		cfg  tfdriver.Values
		want string
	}{
		{"tessaro_site.x", tfdriver.Values{"site_id": 987654}, "Error from Tessaro service when getting site status for domain  (site id: 987654): "},
		{"tessaro_data_centers.x", tfdriver.Values{"site_id": "987654"}, "Error from Tessaro service when getting data centers list (site_id: 987654): "},
	}
	for _, c := range cases {
		ws := newWorkspace(t)
		ws.Data = map[string]tfdriver.Values{c.addr: c.cfg}
		_, err := ws.PlanData()
		if err == nil || !strings.Contains(err.Error(), c.want) || !strings.Contains(err.Error(), "9413") {
			t.Errorf("%s: error %v, want one naming the site (%q) and the code", c.addr, err, c.want)
		}
		if !ws.DataState(c.addr).IsNull() {
			t.Errorf("%s: a result beside the error", c.addr)
		}
	}
}

// Every required argument of every type, and of each data source, set to
// null is refused in the validate walk with its path; set to unknown (a
// reference not known yet) it passes.
func TestNullRequiredArgumentsRefused(t *testing.T) {
	p := configured(t)
	s, diags := p.GetSchema()
	if diags.HasError() {
		t.Fatal(diags.Err())
	}
	type kind struct {
		blocks   map[string]*tfdriver.Block
		validate func(typ string, cfg tfdriver.Values) tfdriver.Diags
	}
	kinds := []kind{{s.Resources, p.ValidateResource}, {s.DataSources, p.ValidateDataSource}}
	checked := 0
	for _, k := range kinds {
		for typ, b := range k.blocks {
			var required []string
			unknown := tfdriver.Values{}
			for name, a := range b.Attributes {
				if a.Required {
					required = append(required, name)
					unknown[name] = tfdriver.Unknown
				}
			}
			sort.Strings(required)
			var got []string
			for _, d := range k.validate(typ, tfdriver.Values{}) {
				if d.Error && d.Summary == "Missing required argument" &&
					d.Detail == `The argument "`+d.Path+`" is required, but no definition was found.` {
					got = append(got, d.Path)
				}
			}
			sort.Strings(got)
			if strings.Join(got, ",") != strings.Join(required, ",") || len(required) == 0 {
				t.Errorf("%s: refused %q, required %q", typ, got, required)
			}
			if d := k.validate(typ, unknown); d.HasError() {
				t.Errorf("%s with unknown arguments: %v", typ, d.Err())
			}
			checked++
		}
	}
	if checked != 10 {
		t.Errorf("checked %d types, want 8 resources and 2 data sources", checked)
	}
}
