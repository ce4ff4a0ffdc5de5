package e2e

import (
	"context"
	"reflect"
	"strings"
	"testing"
	"time"

	"gen/tfplugin5"

	"github.com/zclconf/go-cty/cty"
	ctyjson "github.com/zclconf/go-cty/cty/json"
	ctymsgpack "github.com/zclconf/go-cty/cty/msgpack"

	"tfdriver"
)

// Every type's object, made in one working directory, imported into two
// others, once by its ID and once by its identity (as an import block with
// identity does): the same requests, the same object and the same identity,
// which is the one the creating directory stores, and the next plan is the
// same in both (empty, but for the certificate, whose key the service never
// returns). A state written before identities gains its identity at the
// next refresh; UpgradeResourceIdentity answers nothing for no stored
// identity and the stored one as it is.
func TestImportByIdentity(t *testing.T) {
	type ids struct {
		site, dc string
		siteN    int64
	}
	cases := []struct {
		addr     string
		needsDC  bool
		cfg      func(ids) tfdriver.Values
		adopt    func(ids) tfdriver.Values // what a user writes after importing; nil: cfg
		next     tfdriver.Action           // the plan after the import
		importID func(o ids, id string) string
		identity func(o ids, id string) map[string]interface{}
	}{
		{siteAddr, false,
			func(ids) tfdriver.Values { return tfdriver.Values{"domain": "www.example.org"} }, nil, tfdriver.NoOp,
			func(_ ids, id string) string { return id },
			func(_ ids, id string) map[string]interface{} {
				return map[string]interface{}{"site_id": mustInt(t, id)}
			}},
		{aclAddr, false,
			func(o ids) tfdriver.Values {
				return tfdriver.Values{"site_id": o.siteN, "rule_id": "api.acl.blacklisted_ips", "ips": "192.0.2.1"}
			}, nil, tfdriver.NoOp,
			func(o ids, _ string) string { return o.site + "/api.acl.blacklisted_ips" },
			func(o ids, _ string) map[string]interface{} {
				return map[string]interface{}{"site_id": o.siteN, "rule_id": "api.acl.blacklisted_ips"}
			}},
		{wafAddr, false,
			func(o ids) tfdriver.Values {
				return tfdriver.Values{"site_id": o.siteN, "rule_id": "api.threats.backdoor", "security_rule_action": "api.threats.action.alert"}
			}, nil, tfdriver.NoOp,
			func(o ids, _ string) string { return o.site + "/api.threats.backdoor" },
			func(o ids, _ string) map[string]interface{} {
				return map[string]interface{}{"site_id": o.siteN, "rule_id": "api.threats.backdoor"}
			}},
		{exceptionAddr, false,
			func(o ids) tfdriver.Values {
				return tfdriver.Values{"site_id": o.siteN, "rule_id": "api.threats.sql_injection", "ips": "192.0.2.1"}
			},
			// The service does not say which exception lists which IP.
			func(o ids) tfdriver.Values {
				return tfdriver.Values{"site_id": o.siteN, "rule_id": "api.threats.sql_injection"}
			}, tfdriver.NoOp,
			func(o ids, id string) string { return o.site + "/api.threats.sql_injection/" + id },
			func(o ids, id string) map[string]interface{} {
				return map[string]interface{}{"site_id": o.siteN, "rule_id": "api.threats.sql_injection", "whitelist_id": id}
			}},
		{vornRuleAddr, false,
			func(o ids) tfdriver.Values {
				return tfdriver.Values{"site_id": o.site, "name": "block", "action": "RULE_ACTION_BLOCK", "filter": ""}
			}, nil, tfdriver.NoOp,
			func(o ids, id string) string { return o.site + "/" + id },
			func(o ids, id string) map[string]interface{} {
				return map[string]interface{}{"site_id": o.siteN, "rule_id": id}
			}},
		{dcAddr, false,
			func(o ids) tfdriver.Values {
				return tfdriver.Values{"site_id": o.site, "name": "second", "server_address": "203.0.113.7"}
			}, nil, tfdriver.NoOp,
			func(o ids, id string) string { return o.site + "/" + id },
			func(o ids, id string) map[string]interface{} {
				return map[string]interface{}{"site_id": o.siteN, "dc_id": id}
			}},
		{serverAddr, true,
			func(o ids) tfdriver.Values {
				return tfdriver.Values{"site_id": o.site, "dc_id": o.dc, "server_address": "203.0.113.8"}
			}, nil, tfdriver.NoOp,
			func(o ids, id string) string { return o.site + "/" + o.dc + "/" + id },
			func(o ids, id string) map[string]interface{} {
				return map[string]interface{}{"site_id": o.siteN, "dc_id": o.dc, "server_id": id}
			}},
		{certAddr, false,
			func(o ids) tfdriver.Values { return certConfig(o.site, pass1) }, nil, tfdriver.Update,
			func(o ids, _ string) string { return o.site },
			func(o ids, _ string) map[string]interface{} { return map[string]interface{}{"site_id": o.siteN} }},
	}
	for _, c := range cases {
		t.Run(typeOf(c.addr), func(t *testing.T) {
			ws := newWorkspace(t)
			var o ids
			if c.addr != siteAddr {
				o.site = createSite(t, ws, "tessaro_site.s", "www.example.com")
				o.siteN = mustInt(t, o.site)
			}
			if c.needsDC {
				o.dc = createDataCenter(t, ws, o.site)
			}
			res, err := ws.Apply(c.addr, c.cfg(o))
			if err != nil {
				t.Fatal(err)
			}
			id := tfdriver.String(res.State, "id")
			want := c.identity(o, id)
			if got := tfdriver.FromCty(ws.Identity(c.addr)); !reflect.DeepEqual(got, want) {
				t.Errorf("identity after create %v, want %v", got, want)
			}
			adopt := c.cfg(o)
			if c.adopt != nil {
				adopt = c.adopt(o)
			}

			emu.ClearRequests(t)
			byID := newWorkspaceKeepingEmulator(t)
			if _, err := byID.Import(c.addr, c.importID(o, id)); err != nil {
				t.Fatalf("import by ID: %v", err)
			}
			idOps := emu.Ops(t)
			emu.ClearRequests(t)
			byIdentity := newWorkspaceKeepingEmulator(t)
			if _, err := byIdentity.ImportIdentity(c.addr, tfdriver.Values(want)); err != nil {
				t.Fatalf("import by identity: %v", err)
			}
			if ops := emu.Ops(t); !reflect.DeepEqual(ops, idOps) {
				t.Errorf("import by identity sent %q, by ID %q", ops, idOps)
			}
			if got, byIDState := byIdentity.State(c.addr), byID.State(c.addr); !got.RawEquals(byIDState) {
				t.Errorf("imported by identity %s\nby ID %s", tfdriver.Show(got), tfdriver.Show(byIDState))
			}
			for name, w := range map[string]*tfdriver.Workspace{"by ID": byID, "by identity": byIdentity} {
				if got := tfdriver.FromCty(w.Identity(c.addr)); !reflect.DeepEqual(got, want) {
					t.Errorf("identity imported %s %v, want %v", name, got, want)
				}
			}
			next, err := byIdentity.Plan(c.addr, adopt)
			if err != nil {
				t.Fatal(err)
			}
			nextByID, err := byID.Plan(c.addr, adopt)
			if err != nil {
				t.Fatal(err)
			}
			if next.Action != c.next || next.Action != nextByID.Action || !next.Planned.RawEquals(nextByID.Planned) {
				t.Errorf("plan after import by identity: %s %s\nby ID: %s %s, want %s", next.Action, tfdriver.Show(next.Planned),
					nextByID.Action, tfdriver.Show(nextByID.Planned), c.next)
			}

			// A state without identity, as a Terraform before 1.12 or a build
			// without identities wrote it, gains it at the next refresh.
			ws.ForgetIdentity(c.addr)
			if _, err := ws.Refresh(c.addr); err != nil {
				t.Fatal(err)
			}
			if got := tfdriver.FromCty(ws.Identity(c.addr)); !reflect.DeepEqual(got, want) {
				t.Errorf("identity after refreshing an old state %v, want %v", got, want)
			}

			p := tfdriver.Start(t, pluginBinary)
			if got, d := p.UpgradeResourceIdentity(typeOf(c.addr), 0, nil); d != nil || !got.IsNull() {
				t.Errorf("upgrade of no identity: %s, %v", tfdriver.Show(got), d)
			}
			stored := ws.Identity(c.addr)
			raw, err := ctyjson.Marshal(stored, stored.Type())
			if err != nil {
				t.Fatal(err)
			}
			if got, d := p.UpgradeResourceIdentity(typeOf(c.addr), 0, raw); d.HasError() || !got.RawEquals(stored) {
				t.Errorf("upgrade of %s: %s, %v", raw, tfdriver.Show(got), d.Err())
			}
		})
	}
}

// An identity with a part missing, unknown, of the wrong type or not a
// whole number is refused with an error on that part, before any request.
func TestImportByFaultyIdentity(t *testing.T) {
	emu.Reset(t)
	site := createSite(t, newWorkspace(t), siteAddr, "www.example.com")
	siteN := mustInt(t, site)
	cases := []struct {
		name, typ string
		identity  map[string]cty.Value
		path      string
		want      string
	}{
		{"missing rule", "tessaro_acl_security_rule",
			map[string]cty.Value{"site_id": cty.NumberIntVal(siteN), "rule_id": cty.NullVal(cty.String)},
			"rule_id", `"rule_id" of tessaro_acl_security_rule is missing`},
		{"missing exception", "tessaro_security_rule_exception",
			map[string]cty.Value{"site_id": cty.NumberIntVal(siteN), "rule_id": cty.StringVal("api.threats.sql_injection"), "whitelist_id": cty.NullVal(cty.String)},
			"whitelist_id", `"whitelist_id" of tessaro_security_rule_exception is missing`},
		{"unknown server", "tessaro_data_center_server",
			map[string]cty.Value{"site_id": cty.NumberIntVal(siteN), "dc_id": cty.StringVal("1"), "server_id": cty.UnknownVal(cty.String)},
			"server_id", "is not known"},
		{"fractional site", "tessaro_site",
			map[string]cty.Value{"site_id": cty.NumberFloatVal(float64(siteN) + 0.5)},
			"site_id", "is not a whole number"},
		// A number written as text passes, as Terraform's decoder takes it.
		{"site as text", "tessaro_data_center",
			map[string]cty.Value{"site_id": cty.StringVal("www.example.com"), "dc_id": cty.StringVal("1")},
			"site_id", "does not fit its schema"},
	}
	p := configured(t)
	emu.ClearRequests(t)
	for _, c := range cases {
		t.Run(c.name, func(t *testing.T) {
			// Encoded as it stands, so that a value Terraform would turn down
			// before sending still reaches the plug-in.
			v := cty.ObjectVal(c.identity)
			mp, err := ctymsgpack.Marshal(v, v.Type())
			if err != nil {
				t.Fatal(err)
			}
			c2, cancel := context.WithTimeout(context.Background(), time.Minute)
			defer cancel()
			resp, err := p.RPC.ImportResourceState(c2, &tfplugin5.ImportResourceState_Request{TypeName: c.typ,
				Identity: &tfplugin5.ResourceIdentityData{IdentityData: &tfplugin5.DynamicValue{Msgpack: mp}}})
			if err != nil {
				t.Fatal(err)
			}
			if len(resp.ImportedResources) != 0 || len(resp.Diagnostics) != 1 {
				t.Fatalf("answer %v", resp)
			}
			d := resp.Diagnostics[0]
			steps := d.Attribute.GetSteps()
			if d.Summary != "Invalid import identity" || !strings.Contains(d.Detail, c.want) ||
				len(steps) != 1 || steps[0].GetAttributeName() != c.path {
				t.Errorf("diagnostic %q (%q) at %v, want %q at %s", d.Summary, d.Detail, steps, c.want, c.path)
			}
			if ops := emu.Ops(t); len(ops) != 0 {
				t.Errorf("requests %q", ops)
			}
		})
	}
}
