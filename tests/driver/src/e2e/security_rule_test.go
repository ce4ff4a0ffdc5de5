package e2e

import (
	"encoding/json"
	"strings"
	"testing"

	"tfdriver"
)

const (
	aclAddr = "tessaro_acl_security_rule.r"
	wafAddr = "tessaro_waf_security_rule.r"
)

// ruleCase is one rule kind's lifecycle: the configuration and the rule
// fields its create sends, a changed configuration and what the update
// sends, the same lists in another order (nil: none), and the fields that
// destroy sends to clear or reset the rule.
type ruleCase struct {
	name      string
	cfg       tfdriver.Values
	sent      map[string]string
	changed   tfdriver.Values
	resent    map[string]string
	reordered tfdriver.Values
	cleared   map[string]string
}

// with copies v and sets the given pairs.
func with(v tfdriver.Values, kv ...interface{}) tfdriver.Values {
	out := tfdriver.Values{}
	for k, x := range v {
		out[k] = x
	}
	for i := 0; i+1 < len(kv); i += 2 {
		out[kv[i].(string)] = kv[i+1]
	}
	return out
}

// fields is a form without the credentials: site_id, rule_id and the rest.
func fields(site, rule string, kv ...string) map[string]string {
	out := map[string]string{"site_id": site, "rule_id": rule}
	for i := 0; i+1 < len(kv); i += 2 {
		out[kv[i]] = kv[i+1]
	}
	return out
}

// runRuleLifecycle creates the rule on a new site, plans (also with the
// lists reordered), updates, and destroys it, checking every request.
func runRuleLifecycle(t *testing.T, addr, op string, c ruleCase) {
	ws := newWorkspace(t)
	site := createSite(t, ws, siteAddr, "www.example.com")
	rule := c.cfg["rule_id"].(string)
	cfg := with(c.cfg, "site_id", mustInt(t, site))

	res, err := ws.Apply(addr, cfg)
	if err != nil {
		t.Fatal(err)
	}
	if res.Action != tfdriver.Create {
		t.Errorf("create planned %s", res.Action)
	}
	tfdriver.Expect(t, res.State, with(cfg, "id", rule))
	if reqs := wantOps(t, "create", op, "sites/status"); len(reqs) == 2 {
		wantForm(t, reqs[0], c.sent)
		wantForm(t, reqs[1], map[string]string{"site_id": site})
	}
	wantNoChanges(t, ws, addr, cfg)
	if c.reordered != nil {
		wantNoChanges(t, ws, addr, with(c.reordered, "site_id", mustInt(t, site)))
	}
	emu.ClearRequests(t)

	changed := with(c.changed, "site_id", mustInt(t, site))
	if res, err = ws.Apply(addr, changed); err != nil {
		t.Fatal(err)
	}
	if res.Action != tfdriver.Update {
		t.Errorf("update planned %s", res.Action)
	}
	tfdriver.Expect(t, res.State, with(changed, "id", rule))
	if reqs := wantOps(t, "update", "sites/status", op, "sites/status"); len(reqs) == 3 {
		wantForm(t, reqs[1], c.resent)
	}
	wantNoChanges(t, ws, addr, changed)
	emu.ClearRequests(t)

	if res, err = ws.Destroy(addr); err != nil {
		t.Fatal(err)
	}
	if res.Action != tfdriver.Delete || !res.State.IsNull() {
		t.Errorf("destroy: %s, state %s", res.Action, tfdriver.Show(res.State))
	}
	if reqs := wantOps(t, "destroy", "sites/status", op); len(reqs) == 2 {
		wantForm(t, reqs[1], c.cleared)
	}
	noSecrets(t, "plug-in stderr", ws.Stderr())
}

func TestACLSecurityRuleLifecycle(t *testing.T) {
	const s = "1001"
	cases := []ruleCase{{
		name: "countries",
		cfg:  tfdriver.Values{"rule_id": "api.acl.blacklisted_countries", "countries": "DE,FR", "continents": "AF"},
		sent: fields(s, "api.acl.blacklisted_countries", "countries", "DE,FR", "continents", "AF"),
		// Left out of the configuration, continents is not sent and reads back as "".
		changed:   tfdriver.Values{"rule_id": "api.acl.blacklisted_countries", "countries": "FR,IT,DE"},
		resent:    fields(s, "api.acl.blacklisted_countries", "countries", "FR,IT,DE"),
		reordered: tfdriver.Values{"rule_id": "api.acl.blacklisted_countries", "countries": "FR,DE", "continents": "AF"},
		cleared:   fields(s, "api.acl.blacklisted_countries"),
	}, {
		name:      "urls",
		cfg:       tfdriver.Values{"rule_id": "api.acl.blacklisted_urls", "urls": "/admin,/login", "url_patterns": "PREFIX,EQUALS"},
		sent:      fields(s, "api.acl.blacklisted_urls", "urls", "/admin,/login", "url_patterns", "PREFIX,EQUALS"),
		changed:   tfdriver.Values{"rule_id": "api.acl.blacklisted_urls", "urls": "/wp-admin", "url_patterns": "CONTAINS"},
		resent:    fields(s, "api.acl.blacklisted_urls", "urls", "/wp-admin", "url_patterns", "CONTAINS"),
		reordered: tfdriver.Values{"rule_id": "api.acl.blacklisted_urls", "urls": "/login,/admin", "url_patterns": "EQUALS,PREFIX"},
		cleared:   fields(s, "api.acl.blacklisted_urls", "urls", "", "url_patterns", ""),
	}, {
		name: "blocked ips",
		// client_apps is kept as configured and never sent.
		cfg:       tfdriver.Values{"rule_id": "api.acl.blacklisted_ips", "ips": "192.0.2.1,198.51.100.0/24", "client_apps": "488"},
		sent:      fields(s, "api.acl.blacklisted_ips", "ips", "192.0.2.1,198.51.100.0/24"),
		changed:   tfdriver.Values{"rule_id": "api.acl.blacklisted_ips", "ips": "192.0.2.1-192.0.2.9", "client_apps": "488"},
		resent:    fields(s, "api.acl.blacklisted_ips", "ips", "192.0.2.1-192.0.2.9"),
		reordered: tfdriver.Values{"rule_id": "api.acl.blacklisted_ips", "ips": "198.51.100.0/24,192.0.2.1", "client_apps": "488"},
		cleared:   fields(s, "api.acl.blacklisted_ips", "ips", ""),
	}, {
		name:      "allowed ips",
		cfg:       tfdriver.Values{"rule_id": "api.acl.whitelisted_ips", "ips": "203.0.113.5,203.0.113.6"},
		sent:      fields(s, "api.acl.whitelisted_ips", "ips", "203.0.113.5,203.0.113.6"),
		changed:   tfdriver.Values{"rule_id": "api.acl.whitelisted_ips", "ips": "203.0.113.6"},
		resent:    fields(s, "api.acl.whitelisted_ips", "ips", "203.0.113.6"),
		reordered: tfdriver.Values{"rule_id": "api.acl.whitelisted_ips", "ips": "203.0.113.6,203.0.113.5"},
		cleared:   fields(s, "api.acl.whitelisted_ips", "ips", ""),
	}}
	for _, c := range cases {
		t.Run(c.name, func(t *testing.T) { runRuleLifecycle(t, aclAddr, "sites/configure/acl", c) })
	}
}

func TestWAFSecurityRuleLifecycle(t *testing.T) {
	const s = "1001"
	action := func(rule, a string) tfdriver.Values {
		return tfdriver.Values{"rule_id": rule, "security_rule_action": a}
	}
	cases := []ruleCase{{
		name:    "backdoor",
		cfg:     action("api.threats.backdoor", "api.threats.action.alert"),
		sent:    fields(s, "api.threats.backdoor", "security_rule_action", "api.threats.action.alert"),
		changed: action("api.threats.backdoor", "api.threats.action.disabled"),
		resent:  fields(s, "api.threats.backdoor", "security_rule_action", "api.threats.action.disabled"),
		cleared: fields(s, "api.threats.backdoor", "security_rule_action", "api.threats.action.quarantine_url"),
	}, {
		name:    "sql injection",
		cfg:     action("api.threats.sql_injection", "api.threats.action.block_ip"),
		sent:    fields(s, "api.threats.sql_injection", "security_rule_action", "api.threats.action.block_ip"),
		changed: action("api.threats.sql_injection", "api.threats.action.alert"),
		resent:  fields(s, "api.threats.sql_injection", "security_rule_action", "api.threats.action.alert"),
		cleared: fields(s, "api.threats.sql_injection", "security_rule_action", "api.threats.action.block_request"),
	}, {
		name: "ddos",
		cfg: tfdriver.Values{"rule_id": "api.threats.ddos",
			"activation_mode": "api.threats.ddos.activation_mode.on", "ddos_traffic_threshold": "500"},
		sent: fields(s, "api.threats.ddos", "activation_mode", "api.threats.ddos.activation_mode.on",
			"ddos_traffic_threshold", "500"),
		changed: tfdriver.Values{"rule_id": "api.threats.ddos",
			"activation_mode": "api.threats.ddos.activation_mode.off", "ddos_traffic_threshold": "5000"},
		resent: fields(s, "api.threats.ddos", "activation_mode", "api.threats.ddos.activation_mode.off",
			"ddos_traffic_threshold", "5000"),
		cleared: fields(s, "api.threats.ddos", "activation_mode", "api.threats.ddos.activation_mode.auto",
			"ddos_traffic_threshold", "1000"),
	}, {
		name:    "bot access",
		cfg:     tfdriver.Values{"rule_id": "api.threats.bot_access_control", "block_bad_bots": "false", "challenge_suspected_bots": "true"},
		sent:    fields(s, "api.threats.bot_access_control", "block_bad_bots", "false", "challenge_suspected_bots", "true"),
		changed: tfdriver.Values{"rule_id": "api.threats.bot_access_control", "block_bad_bots": "true", "challenge_suspected_bots": "true"},
		resent:  fields(s, "api.threats.bot_access_control", "block_bad_bots", "true", "challenge_suspected_bots", "true"),
		cleared: fields(s, "api.threats.bot_access_control", "block_bad_bots", "true", "challenge_suspected_bots", "false"),
	}}
	for _, c := range cases {
		t.Run(c.name, func(t *testing.T) { runRuleLifecycle(t, wafAddr, "sites/configure/security", c) })
	}
}

// statusWithout is the site's status answer with the rule left out of its
// list ("acls" or "waf"), as the service would give it once the rule is gone.
func statusWithout(t *testing.T, site, list, rule string) string {
	t.Helper()
	status := emu.Site(t, site)["status"].(map[string]interface{})
	rules := status["security"].(map[string]interface{})[list].(map[string]interface{})
	var kept []interface{}
	for _, r := range rules["rules"].([]interface{}) {
		if r.(map[string]interface{})["id"] != rule {
			kept = append(kept, r)
		}
	}
	rules["rules"] = kept
	body, err := json.Marshal(status)
	if err != nil {
		t.Fatal(err)
	}
	return string(body)
}

// A read that finds the site or the rule gone drops the resource without an
// error; any other failed status call is an error.
func TestSecurityRuleReadWhenGone(t *testing.T) {
	kinds := []struct {
		addr, list, rule, domain string
		cfg                      tfdriver.Values
	}{
		{aclAddr, "acls", "api.acl.blacklisted_ips", "acl-rule-read", tfdriver.Values{"ips": "192.0.2.1"}},
		{wafAddr, "waf", "api.threats.ddos", "waf-rule-read", tfdriver.Values{
			"activation_mode": "api.threats.ddos.activation_mode.on", "ddos_traffic_threshold": "1000"}},
	}
	for _, k := range kinds {
		t.Run(k.addr, func(t *testing.T) {
			ws := newWorkspace(t)
			site := createSite(t, ws, siteAddr, "www.example.com")
			cfg := with(k.cfg, "site_id", mustInt(t, site), "rule_id", k.rule)
			if _, err := ws.Apply(k.addr, cfg); err != nil {
				t.Fatal(err)
			}

			emu.Inject(t, tfdriver.Fault{Path: "sites/status", Kind: "res", Res: 1})
			_, err := ws.Refresh(k.addr)
			if want := "Error from Tessaro service when getting site status for domain " + k.domain +
				" (site id: " + site + "): {"; err == nil || !strings.Contains(err.Error(), want) {
				t.Errorf("refresh with a failing status call: %v, want %q", err, want)
			}
			if ws.State(k.addr).IsNull() {
				t.Fatal("a failed read dropped the object")
			}

			emu.Inject(t, tfdriver.Fault{Path: "sites/status", Kind: "body", Status: 200,
				Body: statusWithout(t, site, k.list, k.rule)})
			if res, err := ws.Refresh(k.addr); err != nil || !res.State.IsNull() {
				t.Errorf("refresh without the rule: %v, state %s; want the object dropped", err, tfdriver.Show(res.State))
			}
			if res, err := ws.Plan(k.addr, cfg); err != nil || res.Action != tfdriver.Create {
				t.Errorf("plan after the rule vanished: %s %v, want create", res.Action, err)
			}

			if _, err := ws.Apply(k.addr, cfg); err != nil {
				t.Fatal(err)
			}
			emu.ForgetSite(t, mustInt(t, site))
			emu.ClearRequests(t)
			if res, err := ws.Refresh(k.addr); err != nil || !res.State.IsNull() {
				t.Errorf("refresh of a forgotten site: %v, state %s; want the object dropped", err, tfdriver.Show(res.State))
			}
			wantOps(t, "refresh", "sites/status")
		})
	}
}

func TestSecurityRuleImport(t *testing.T) {
	ws := newWorkspace(t)
	site := createSite(t, ws, siteAddr, "www.example.com")
	emu.V1(t, "sites/configure/acl", map[string]string{"site_id": site, "rule_id": "api.acl.blacklisted_ips",
		"ips": "192.0.2.7,192.0.2.8"})
	emu.ClearRequests(t)

	good := []struct {
		addr, id string
		want     tfdriver.Values
	}{
		{aclAddr, site + "/api.acl.blacklisted_ips", tfdriver.Values{"ips": "192.0.2.7,192.0.2.8"}},
		{wafAddr, site + "/api.threats.ddos", tfdriver.Values{
			"activation_mode": "api.threats.ddos.activation_mode.auto", "ddos_traffic_threshold": "1000"}},
	}
	for _, g := range good {
		other := newWorkspaceKeepingEmulator(t)
		res, err := other.Import(g.addr, g.id)
		if err != nil {
			t.Fatalf("import %s %s: %v", g.addr, g.id, err)
		}
		rule := strings.SplitN(g.id, "/", 2)[1]
		cfg := with(g.want, "site_id", mustInt(t, site), "rule_id", rule)
		tfdriver.Expect(t, res.State, with(cfg, "id", g.id))
		wantOps(t, "import "+g.id, "sites/status")
		wantNoChanges(t, other, g.addr, cfg)
		emu.ClearRequests(t)
	}

	bad := []struct{ id, want string }{
		{site, `unexpected format of ID ("` + site + `"), expected site_id/rule_id`},
		{site + "/", `unexpected format of ID ("` + site + `/"), expected site_id/rule_id`},
		{"/api.threats.ddos", `unexpected format of ID ("/api.threats.ddos"), expected site_id/rule_id`},
		{site + "/api.threats.ddos/x", `unexpected format of ID ("` + site + `/api.threats.ddos/x"), expected site_id/rule_id`},
		{"www/api.threats.ddos", `cannot parse site_id "www" as a 64-bit decimal integer`},
		// Well-formed, but nothing to read: the read drops it.
		{"999999/api.threats.ddos", "Cannot import non-existent remote object"},
		{site + "/api.threats.unknown", "Cannot import non-existent remote object"},
	}
	for _, addr := range []string{aclAddr, wafAddr} {
		for _, b := range bad {
			other := newWorkspaceKeepingEmulator(t)
			if _, err := other.Import(addr, b.id); err == nil || !strings.Contains(err.Error(), b.want) {
				t.Errorf("import %s %q: %v, want %q", addr, b.id, err, b.want)
			}
		}
	}
}

// A write the service refuses fails the apply with the service's answer and
// leaves nothing in the state.
func TestSecurityRuleServiceErrors(t *testing.T) {
	ws := newWorkspace(t)
	site := createSite(t, ws, siteAddr, "www.example.com")
	id := mustInt(t, site)

	_, err := ws.Apply(wafAddr, tfdriver.Values{"site_id": id, "rule_id": "api.threats.ddos",
		"activation_mode": "api.threats.ddos.activation_mode.on", "ddos_traffic_threshold": "7"})
	want := "Error from Tessaro service when adding WAF rule for rule_id (api.threats.ddos) and site_id (" + site + "): {"
	if err == nil || !strings.Contains(err.Error(), want) || !strings.Contains(err.Error(), "ddos_traffic_threshold") {
		t.Errorf("apply of an invalid threshold: %v, want %q", err, want)
	}
	if !ws.State(wafAddr).IsNull() {
		t.Errorf("state after a failed create: %s", tfdriver.Show(ws.State(wafAddr)))
	}

	// The ACL operation takes the service's code 2 as success too; 1 fails.
	cfg := tfdriver.Values{"site_id": id, "rule_id": "api.acl.blacklisted_ips", "ips": "192.0.2.1"}
	emu.Inject(t, tfdriver.Fault{Path: "sites/configure/acl", Kind: "res", Res: 1})
	_, err = ws.Apply(aclAddr, cfg)
	want = "Error from Tessaro service when configuring ACL rule for rule id api.acl.blacklisted_ips and site id " + site + ": {"
	if err == nil || !strings.Contains(err.Error(), want) {
		t.Errorf("apply refused with res 1: %v, want %q", err, want)
	}
	// The injected answer changes nothing on the service, so the read that
	// follows finds the rule still empty.
	emu.Inject(t, tfdriver.Fault{Path: "sites/configure/acl", Kind: "res", Res: "2"})
	emu.ClearRequests(t)
	res, err := ws.Apply(aclAddr, cfg)
	if err != nil {
		t.Fatalf("apply answered with res \"2\": %v", err)
	}
	tfdriver.Expect(t, res.State, tfdriver.Values{"id": "api.acl.blacklisted_ips", "ips": ""})
	wantOps(t, "create", "sites/configure/acl", "sites/status")
}
