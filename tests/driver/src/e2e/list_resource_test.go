package e2e

import (
	"context"
	"fmt"
	"reflect"
	"sort"
	"strings"
	"testing"
	"time"

	"gen/tfplugin5"
	"tfdriver"
)

// The list types `terraform query` offers, with what goes inside their
// `config` block: each is a managed type with an identity schema (else
// Terraform refuses to list it), and the provider writes configuration
// from a state itself.
func TestListResourceSchemas(t *testing.T) {
	p := tfdriver.Start(t, pluginBinary)
	s, diags := p.GetSchema()
	if diags.HasError() {
		t.Fatal(diags.Err())
	}
	siteID := "site_id:number:required"
	want := map[string][]string{
		"tessaro_site":                    {"domain:string:optional"},
		"tessaro_acl_security_rule":       {siteID},
		"tessaro_waf_security_rule":       {siteID},
		"tessaro_security_rule_exception": {siteID},
		"tessaro_data_center":             {siteID},
		"tessaro_data_center_server":      {"dc_id:string:optional", siteID},
	}
	got := map[string][]string{}
	for typ, b := range s.Lists {
		for _, name := range b.Names() {
			a := b.Attributes[name]
			flag := map[bool]string{true: "required", false: "optional"}[a.Required]
			got[typ] = append(got[typ], fmt.Sprintf("%s:%s:%s", name, b.Types[name].FriendlyName(), flag))
		}
		if len(b.Nested) > 0 {
			t.Errorf("%s: nested blocks in the list configuration", typ)
		}
		if r, ok := s.Resources[typ]; !ok || r.Identity == nil {
			t.Errorf("list type %s is not a managed type with an identity", typ)
		}
	}
	if !reflect.DeepEqual(got, want) {
		t.Errorf("list schemas %v, want %v", got, want)
	}
	if !s.GenerateConfig {
		t.Error("generate_resource_config is not announced")
	}

	for _, c := range []struct {
		typ  string
		cfg  tfdriver.Values
		want string // error summary, "" for none
	}{
		{"tessaro_site", nil, ""},
		{"tessaro_site", tfdriver.Values{"domain": "example"}, ""},
		// In the validate walk a count or for_each key may be unknown.
		{"tessaro_acl_security_rule", tfdriver.Values{"site_id": tfdriver.Unknown}, ""},
		{"tessaro_data_center_server", tfdriver.Values{"site_id": 1001, "dc_id": "7"}, ""},
	} {
		if diags := p.ValidateListResourceConfig(c.typ, c.cfg); diags.HasError() {
			t.Errorf("%s %v: %v", c.typ, c.cfg, diags.Err())
		}
	}
	// A type without a listing, asked for all the same.
	resp, err := p.RPC.ValidateListResourceConfig(t.Context(), &tfplugin5.ValidateListResourceConfig_Request{
		TypeName: "tessaro_vorn_rule", Config: &tfplugin5.DynamicValue{Msgpack: []byte{0xc0}}})
	if err != nil || len(resp.Diagnostics) != 1 || resp.Diagnostics[0].Severity != tfplugin5.Diagnostic_ERROR {
		t.Errorf("validating a list of tessaro_vorn_rule: %v %v", resp, err)
	}
}

// identities renders listed identities as sorted "k=v,..." texts, as
// `terraform query` prints them.
func identities(items []tfdriver.Listed) []string {
	var out []string
	for _, it := range items {
		var kv []string
		for name, v := range it.Identity.AsValueMap() {
			kv = append(kv, name+"="+fmt.Sprint(tfdriver.FromCty(v)))
		}
		sort.Strings(kv)
		out = append(out, strings.Join(kv, ","))
	}
	sort.Strings(out)
	return out
}

// Every list type against an account made without Terraform: the listing
// finds exactly the account's objects with one request, and each object
// found is what an import by its identity and the read after it give, so
// importing it plans clean; the configuration the provider generates from
// it validates and plans no change against that import.
func TestListEveryTypeOfASeededAccount(t *testing.T) {
	emu.Reset(t)
	seeded := emu.Seed(t, tfdriver.RichSite("www.seeded.example.com"),
		tfdriver.SiteSeed{Domain: "shop.seeded.example.com"}, tfdriver.SiteSeed{Domain: "blog.other.example.org"})
	s, main, backup := seeded[0], seeded[0].DataCenters[0], seeded[0].DataCenters[1]
	site := mustInt(t, s.SiteID)
	sid := "site_id=" + s.SiteID
	var waf []string
	for _, r := range []string{"backdoor", "bot_access_control", "cross_site_scripting", "ddos", "illegal_resource_access",
		"remote_file_inclusion", "sql_injection"} {
		waf = append(waf, "rule_id=api.threats."+r+","+sid)
	}
	server := func(dc tfdriver.SeededDataCenter, i int) string {
		return "dc_id=" + dc.ID + ",server_id=" + dc.Servers[i] + "," + sid
	}
	cases := []struct {
		typ   string
		cfg   tfdriver.Values
		op    string // the one request of the listing
		want  []string
		names []string // display names, in the order listed (nil: not checked)
	}{
		{"tessaro_site", nil, "sites/list",
			[]string{"site_id=" + seeded[0].SiteID, "site_id=" + seeded[1].SiteID, "site_id=" + seeded[2].SiteID},
			[]string{"www.seeded.example.com", "shop.seeded.example.com", "blog.other.example.org"}},
		{"tessaro_site", tfdriver.Values{"domain": "seeded.example"}, "sites/list",
			[]string{"site_id=" + seeded[0].SiteID, "site_id=" + seeded[1].SiteID}, nil},
		{"tessaro_acl_security_rule", tfdriver.Values{"site_id": site}, "sites/status",
			[]string{"rule_id=api.acl.blacklisted_countries," + sid, "rule_id=api.acl.blacklisted_ips," + sid}, nil},
		{"tessaro_waf_security_rule", tfdriver.Values{"site_id": site}, "sites/status", waf, nil},
		{"tessaro_security_rule_exception", tfdriver.Values{"site_id": site}, "sites/status",
			[]string{"rule_id=api.acl.blacklisted_countries," + sid + ",whitelist_id=" + s.Exceptions[1],
				"rule_id=api.threats.sql_injection," + sid + ",whitelist_id=" + s.Exceptions[0]}, nil},
		{"tessaro_data_center", tfdriver.Values{"site_id": site}, "sites/dataCenters/list",
			[]string{"dc_id=" + backup.ID + "," + sid, "dc_id=" + main.ID + "," + sid}, nil},
		{"tessaro_data_center_server", tfdriver.Values{"site_id": site}, "sites/dataCenters/list",
			[]string{server(backup, 0), server(main, 0), server(main, 1)}, nil},
		{"tessaro_data_center_server", tfdriver.Values{"site_id": site, "dc_id": main.ID}, "sites/dataCenters/list",
			[]string{server(main, 0), server(main, 1)}, []string{"192.0.2.50", "192.0.2.51"}},
	}
	p := configured(t)
	for _, c := range cases {
		t.Run(fmt.Sprintf("%s %v", c.typ, c.cfg), func(t *testing.T) {
			emu.ClearRequests(t)
			items, diags := p.ListResource(c.typ, c.cfg, true, 100)
			if diags.HasError() {
				t.Fatal(diags.Err())
			}
			wantOps(t, "listing", c.op)
			sort.Strings(c.want)
			if got := identities(items); !reflect.DeepEqual(got, c.want) {
				t.Errorf("listed %q, want %q", got, c.want)
			}
			var names []string
			for _, it := range items {
				names = append(names, it.DisplayName)
				if it.DisplayName == "" {
					t.Errorf("%s listed without a display name", tfdriver.Show(it.Identity))
				}
			}
			if c.names != nil && !reflect.DeepEqual(names, c.names) {
				t.Errorf("display names %q, want %q", names, c.names)
			}
			for _, it := range items {
				adopt(t, p, c.typ, it)
			}
		})
	}
}

// adopt imports a listed object by its identity as the import block that
// -generate-config-out writes does, reads it, and plans the configuration
// the provider generates from the listed object against it.
func adopt(t *testing.T, p *tfdriver.Provider, typ string, it tfdriver.Listed) {
	t.Helper()
	imported, diags := p.ImportResourceStateIdentity(typ, it.Identity)
	if diags.HasError() || len(imported) != 1 {
		t.Errorf("import of %s: %d objects, %v", tfdriver.Show(it.Identity), len(imported), diags.Err())
		return
	}
	read, diags := p.ReadResource(typ, imported[0])
	if diags.HasError() || read.Value.IsNull() {
		t.Errorf("read after importing %s: %v %s", tfdriver.Show(it.Identity), diags.Err(), tfdriver.Show(read.Value))
		return
	}
	if !read.Value.RawEquals(it.Object) {
		t.Errorf("listed  %s\nimported %s", tfdriver.Show(it.Object), tfdriver.Show(read.Value))
	}
	if !read.Identity.RawEquals(it.Identity) {
		t.Errorf("listed identity %s, the read keeps %s", tfdriver.Show(it.Identity), tfdriver.Show(read.Identity))
	}
	cfg, diags := p.GenerateResourceConfig(typ, it.Object)
	if diags.HasError() {
		t.Errorf("generating the configuration of %s: %v", tfdriver.Show(it.Identity), diags.Err())
		return
	}
	s, _ := p.GetSchema()
	for name, a := range s.Resources[typ].Attributes {
		if a.Required && cfg[name] == nil {
			t.Errorf("generated configuration of %s: the argument %q is required", tfdriver.Show(it.Identity), name)
		}
	}
	if diags := p.ValidateResource(typ, cfg); diags.HasError() {
		t.Errorf("generated configuration %v: %v", cfg, diags.Err())
		return
	}
	ch, diags := p.Plan(typ, read, cfg)
	if diags.HasError() {
		t.Errorf("plan of the generated configuration %v: %v", cfg, diags.Err())
	} else if ch.Action != tfdriver.NoOp {
		t.Errorf("generated configuration %v plans %s\nimported %s\nplanned  %s",
			cfg, ch.Action, tfdriver.Show(read.Value), tfdriver.Show(ch.Planned))
	}
}

// The sites come page by page, 100 a page: a listing asks for the pages
// its results need and no more (a limit inside a page asks for no page
// behind it), and a page that fails ends the listing with its error, the
// sites before it discarded as Terraform discards them.
func TestListSitesPageByPage(t *testing.T) {
	emu.Reset(t)
	var seeds []tfdriver.SiteSeed
	for i := 0; i < 250; i++ {
		seeds = append(seeds, tfdriver.SiteSeed{Domain: fmt.Sprintf("s%d.seeded.example.com", i)})
	}
	seeded := emu.Seed(t, seeds...)
	p := configured(t)
	for _, c := range []struct {
		name   string
		cfg    tfdriver.Values
		limit  int64
		fault  *tfdriver.Fault
		want   int      // sites listed
		pages  []string // page_num of each "sites/list"
		errors string   // the error, when the listing fails
	}{
		{"all", nil, 1000, nil, 250, []string{"0", "1", "2"}, ""},
		{"Terraform's default limit", nil, 100, nil, 100, []string{"0"}, ""},
		{"limit inside the first page", nil, 3, nil, 3, []string{"0"}, ""},
		{"limit inside the second page", nil, 150, nil, 150, []string{"0", "1"}, ""},
		{"limit 0", nil, 0, nil, 0, nil, ""},
		{"domain filter", tfdriver.Values{"domain": "s24"}, 1000, nil, 11, []string{"0", "1", "2"}, ""},
		{"second page fails", nil, 1000, &tfdriver.Fault{Path: "sites/list", Form: map[string]string{"page_num": "1"}, Kind: "res", Res: 9413},
			0, []string{"0", "1"}, "Error from Tessaro service when listing sites (page_num: 1, page_size: 100)"},
	} {
		t.Run(c.name, func(t *testing.T) {
			emu.ClearRequests(t)
			if c.fault != nil {
				emu.Inject(t, *c.fault)
			}
			items, diags := p.ListResource("tessaro_site", c.cfg, false, c.limit)
			if c.errors != "" {
				if err := diags.Err(); err == nil || !strings.Contains(err.Error(), c.errors) {
					t.Errorf("error %v, want %q", err, c.errors)
				}
			} else if diags.HasError() {
				t.Fatal(diags.Err())
			}
			if len(items) != c.want {
				t.Errorf("%d sites listed, want %d", len(items), c.want)
			}
			for i, it := range items {
				if !it.Object.IsNull() {
					t.Errorf("a resource object that was not asked for: %s", tfdriver.Show(it.Object))
				}
				if c.cfg == nil && tfdriver.Int(it.Identity, "site_id") != mustInt(t, seeded[i].SiteID) {
					t.Errorf("site %d listed as %s, want ID %s", i, tfdriver.Show(it.Identity), seeded[i].SiteID)
				}
				if !strings.Contains(it.DisplayName, fmt.Sprint(c.cfg["domain"])) && c.cfg != nil {
					t.Errorf("%q does not match the filter", it.DisplayName)
				}
			}
			var pages []string
			for _, r := range emu.Requests(t) {
				if r.Op() == "sites/list" {
					pages = append(pages, r.Form["page_num"])
					if r.Form["page_size"] != "100" {
						t.Errorf("page_size %q", r.Form["page_size"])
					}
				} else if r.Op() != "account" {
					t.Errorf("a listing sent %s", r.Op())
				}
			}
			if !reflect.DeepEqual(pages, c.pages) {
				t.Errorf("pages asked for %q, want %q", pages, c.pages)
			}
		})
	}
}

// A listed object that is gone when the import by its identity reads it is
// what an import by its ID meets: the read finds nothing ("Cannot import
// non-existent remote object"), or the same error.
func TestListedObjectGoneBeforeImport(t *testing.T) {
	ws := newWorkspace(t)
	s := emu.Seed(t, tfdriver.RichSite("www.seeded.example.com"))[0]
	site := mustInt(t, s.SiteID)
	dc := s.DataCenters[0]
	p := configured(t)
	cases := []struct {
		addr, id string
		cfg      tfdriver.Values
	}{
		{"tessaro_site.s", s.SiteID, nil},
		{"tessaro_acl_security_rule.r", s.SiteID + "/api.acl.blacklisted_ips", tfdriver.Values{"site_id": site}},
		{"tessaro_security_rule_exception.e", s.SiteID + "/api.threats.sql_injection/" + s.Exceptions[0], tfdriver.Values{"site_id": site}},
		{"tessaro_data_center.dc", s.SiteID + "/" + dc.ID, tfdriver.Values{"site_id": site}},
		{"tessaro_data_center_server.srv", s.SiteID + "/" + dc.ID + "/" + dc.Servers[0], tfdriver.Values{"site_id": site}},
	}
	listed := map[string]tfdriver.Listed{}
	for _, c := range cases {
		typ := strings.SplitN(c.addr, ".", 2)[0]
		items, diags := p.ListResource(typ, c.cfg, true, 100)
		if diags.HasError() || len(items) == 0 {
			t.Fatalf("listing %s: %v", typ, diags.Err())
		}
		listed[c.addr] = items[0]
	}
	emu.ForgetSite(t, site)
	for _, c := range cases {
		_, byID := ws.Import(c.addr, c.id)
		if byID == nil {
			t.Errorf("%s: the import by ID of an object that is gone succeeded", c.addr)
			continue
		}
		var got string
		identity, _ := tfdriver.FromCty(listed[c.addr].Identity).(map[string]interface{})
		if _, err := ws.ImportIdentity(c.addr, tfdriver.Values(identity)); err != nil {
			got = err.Error()
		}
		summary := func(err string) string { return strings.SplitN(err, "\n", 2)[0] }
		if got == "" || summary(got) != summary(byID.Error()) {
			t.Errorf("%s: by identity %q, by ID %q", c.addr, got, byID.Error())
		}
	}
	// Listing the gone site's objects is an error.
	if items, diags := p.ListResource("tessaro_data_center", tfdriver.Values{"site_id": site}, false, 100); !diags.HasError() || items != nil {
		t.Errorf("listing the data centers of a gone site: %v %v", items, diags)
	}
}

// Objects in every shape the console can leave them, changed after they
// were made: URL and allow-list ACL rules, a WAF rule's action and the bot
// settings, a content-only disabled data center, a standby server and a
// disabled one. Each is listed as its import by identity reads it, and its
// generated configuration plans clean against that import.
func TestListedObjectsOfEveryShapeImportAsListed(t *testing.T) {
	emu.Reset(t)
	s := emu.Seed(t, tfdriver.SiteSeed{
		Domain: "www.shapes.example.com",
		ACL: []map[string]string{
			{"rule_id": "api.acl.blacklisted_urls", "urls": "/admin,/login", "url_patterns": "PREFIX,EQUALS"},
			{"rule_id": "api.acl.whitelisted_ips", "ips": "192.0.2.0/24"},
			{"rule_id": "api.acl.blacklisted_countries", "continents": "AF"}},
		WAF: []map[string]string{
			{"rule_id": "api.threats.sql_injection", "security_rule_action": "api.threats.action.alert"},
			{"rule_id": "api.threats.bot_access_control", "block_bad_bots": "false", "challenge_suspected_bots": "true"}},
		Exceptions: []map[string]string{
			{"rule_id": "api.acl.blacklisted_urls", "urls": "/health", "url_patterns": "EQUALS"},
			{"rule_id": "api.threats.cross_site_scripting", "user_agents": "probe/1.0", "countries": "FR"}},
		DataCenters: []tfdriver.DataCenterSeed{{Name: "Edge", Servers: []string{"192.0.2.70", "192.0.2.71", "192.0.2.72"}}},
	})[0]
	dc := s.DataCenters[0]
	for _, edit := range []struct {
		path string
		form map[string]string
	}{
		{"sites/dataCenters/edit", map[string]string{"dc_id": dc.ID, "is_content": "true", "is_enabled": "false"}},
		{"sites/dataCenters/servers/edit", map[string]string{"server_id": dc.Servers[1], "is_standby": "true"}},
		{"sites/dataCenters/servers/edit", map[string]string{"server_id": dc.Servers[2], "is_enabled": "false"}},
	} {
		if answer := emu.V1(t, edit.path, edit.form); fmt.Sprint(answer["res"]) != "0" {
			t.Fatalf("%s %v: %v", edit.path, edit.form, answer)
		}
	}
	site := mustInt(t, s.SiteID)
	p := configured(t)
	for typ, want := range map[string]int{
		"tessaro_acl_security_rule": 3, "tessaro_waf_security_rule": 7, "tessaro_security_rule_exception": 2,
		"tessaro_data_center": 1, "tessaro_data_center_server": 3,
	} {
		items, diags := p.ListResource(typ, tfdriver.Values{"site_id": site}, true, 100)
		if diags.HasError() {
			t.Fatalf("%s: %v", typ, diags.Err())
		}
		if len(items) != want {
			t.Errorf("%s: %d listed, want %d: %q", typ, len(items), want, identities(items))
		}
		for _, it := range items {
			adopt(t, p, typ, it)
		}
	}
}

// When Terraform cancels the stream (an interrupt, or a limit it holds),
// the listing asks the service for nothing more: the page in flight is
// the last, its sites go nowhere, and the process serves on.
func TestCancelledListingAsksForNoMorePages(t *testing.T) {
	emu.Reset(t)
	var seeds []tfdriver.SiteSeed
	for i := 0; i < 250; i++ {
		seeds = append(seeds, tfdriver.SiteSeed{Domain: fmt.Sprintf("s%d.seeded.example.com", i)})
	}
	emu.Seed(t, seeds...)
	p := configured(t)
	emu.ClearRequests(t)
	const slow = 1500 * time.Millisecond
	second := tfdriver.Fault{Path: "sites/list", Form: map[string]string{"page_num": "1"}, Kind: "slow", Ms: int(slow / time.Millisecond)}
	emu.Inject(t, second)

	c, cancel := context.WithCancel(context.Background())
	defer cancel()
	stream, err := p.RPC.ListResource(c, &tfplugin5.ListResource_Request{TypeName: "tessaro_site",
		Config: &tfplugin5.DynamicValue{Msgpack: []byte{0x81, 0xa6, 'd', 'o', 'm', 'a', 'i', 'n', 0xc0}}, Limit: 1000})
	if err != nil {
		t.Fatal(err)
	}
	if ev, err := stream.Recv(); err != nil || ev.Identity == nil {
		t.Fatalf("first event: %v %v", ev, err)
	}
	inFlight := func() bool {
		for _, r := range matching(t, second) {
			if r.Form["page_num"] == "1" {
				return true
			}
		}
		return false
	}
	for !inFlight() {
		time.Sleep(20 * time.Millisecond)
	}
	cancel()
	// The slow page is answered, then the listing sees the cancellation.
	time.Sleep(2 * slow)
	var pages []string
	for _, r := range emu.Requests(t) {
		if r.Op() == "sites/list" {
			pages = append(pages, r.Form["page_num"])
		}
	}
	if !reflect.DeepEqual(pages, []string{"0", "1"}) {
		t.Errorf("pages asked for %q, want the first and the one in flight", pages)
	}
	if items, diags := p.ListResource("tessaro_site", nil, false, 1000); diags.HasError() || len(items) != 250 {
		t.Errorf("listing again: %d sites, %v", len(items), diags.Err())
	}
}
