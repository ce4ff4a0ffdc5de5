package tfcli

// Under Terraform itself: an object whose parent changes is replaced, and
// the plan shown to the user says so and names the attribute that forces it.

import (
	"encoding/json"
	"fmt"
	"reflect"
	"regexp"
	"sort"
	"strings"
	"testing"
)

// replacePaths is every change's replace_paths of a saved plan (show -json),
// by address, each path written as its steps joined by ".", sorted.
func replacePaths(t *testing.T, p *Plan) map[string][]string {
	t.Helper()
	var doc struct {
		Changes []struct {
			Address string `json:"address"`
			Change  struct {
				ReplacePaths [][]interface{} `json:"replace_paths"`
			} `json:"change"`
		} `json:"resource_changes"`
	}
	if err := json.Unmarshal([]byte(p.Raw), &doc); err != nil {
		t.Fatal(err)
	}
	out := map[string][]string{}
	for _, c := range doc.Changes {
		for _, path := range c.Change.ReplacePaths {
			var steps []string
			for _, s := range path {
				steps = append(steps, fmt.Sprint(s))
			}
			out[c.Address] = append(out[c.Address], strings.Join(steps, "."))
		}
		sort.Strings(out[c.Address])
	}
	return out
}

// wantReplaced checks that the saved plan replaces each address (delete,
// then create) for exactly the named attributes, in show -json and in the
// plan as `terraform show` prints it for the user.
func wantReplaced(t *testing.T, w *Workspace, p *Plan, want map[string][]string) {
	t.Helper()
	if got := replacePaths(t, p); !reflect.DeepEqual(got, want) {
		t.Errorf("replace_paths %v, want %v", got, want)
	}
	text := w.Must("show", p.File)
	for addr, attrs := range want {
		if c := p.Change(addr); c == nil || c.Action() != "delete,create" {
			t.Errorf("%s planned %+v, want delete,create", addr, c)
		}
		if !strings.Contains(text, "# "+addr+" must be replaced") {
			t.Errorf("the plan shown does not say that %s must be replaced:\n%s", addr, text)
		}
		for _, a := range attrs {
			re := regexp.MustCompile(`(?m)^\s*[-~+/ ]*\s*` + regexp.QuoteMeta(a) + `\s+=.*# forces replacement$`)
			if !re.MatchString(text) {
				t.Errorf("the plan shown does not name %s.%s as forcing replacement:\n%s", addr, a, text)
			}
		}
	}
	if n := strings.Count(text, "must be replaced"); n != len(want) {
		t.Errorf("the plan shown replaces %d objects, want %d:\n%s", n, len(want), text)
	}
}

// wantClean fails unless a plan proposes nothing.
func wantClean(t *testing.T, w *Workspace) {
	t.Helper()
	if r := w.Run("plan", "-detailed-exitcode"); r.Code != 0 {
		t.Errorf("plan after the apply: exit %d, want a clean plan\n%s", r.Code, r)
	}
}

// emuRules is a site's rule list of the emulator (security.<list>.rules).
func emuRules(t *testing.T, w *Workspace, site, list string) []interface{} {
	t.Helper()
	s := w.Emu.Site(t, site)
	if s == nil {
		t.Fatalf("the service has no site %s", site)
	}
	security := s["status"].(map[string]interface{})["security"].(map[string]interface{})
	return security[list].(map[string]interface{})["rules"].([]interface{})
}

// emuRule is one rule of emuRules, as JSON text ("" when not listed).
func emuRule(t *testing.T, w *Workspace, site, list, rule string) string {
	t.Helper()
	for _, r := range emuRules(t, w, site, list) {
		if r.(map[string]interface{})["id"] == rule {
			b, _ := json.Marshal(r)
			return string(b)
		}
	}
	return ""
}

const siteWithEverything = `
resource "tessaro_site" "s" {
  domain = %q
}

resource "tessaro_acl_security_rule" "blocked" {
  site_id = tessaro_site.s.id
  rule_id = "api.acl.blacklisted_ips"
  ips     = "192.0.2.1,192.0.2.2"
}

resource "tessaro_security_rule_exception" "office" {
  site_id = tessaro_site.s.id
  rule_id = tessaro_acl_security_rule.blocked.rule_id
  ips     = "198.51.100.7"
}

resource "tessaro_vorn_rule" "block" {
  site_id = tessaro_site.s.id
  name    = "block"
  action  = "RULE_ACTION_BLOCK"
  filter  = "ClientIP == 192.0.2.9"
}

resource "tessaro_data_center" "dc" {
  site_id        = tessaro_site.s.id
  name           = "dc1"
  server_address = "203.0.113.5"
}

resource "tessaro_data_center_server" "second" {
  site_id        = tessaro_site.s.id
  dc_id          = tessaro_data_center.dc.id
  server_address = "203.0.113.6"
}
`

// A new domain replaces the site and everything under it in one apply, in
// dependency order, and the next plan is clean.
func TestSiteReplacedWithEverythingUnderIt(t *testing.T) {
	t.Parallel()
	w := NewWorkspace(t)
	w.Write("main.tf", providerHeader+fmt.Sprintf(siteWithEverything, "www.example.com"))
	w.Must("init")
	w.Must("apply", "-auto-approve")
	oldSite := w.State().Attr("tessaro_site.s", "id")

	w.Write("main.tf", providerHeader+fmt.Sprintf(siteWithEverything, "www.example.org"))
	plan := w.SavedPlan("replace.tfplan")
	wantReplaced(t, w, plan, map[string][]string{
		"tessaro_site.s":                         {"domain"},
		"tessaro_acl_security_rule.blocked":      {"site_id"},
		"tessaro_security_rule_exception.office": {"site_id"},
		"tessaro_vorn_rule.block":                {"site_id"},
		"tessaro_data_center.dc":                 {"site_id"},
		"tessaro_data_center_server.second":      {"dc_id", "site_id"},
	})
	w.Emu.ClearRequests(t)
	w.Must("apply", "replace.tfplan")

	// Terraform runs independent steps side by side; what depends on what
	// keeps its order: dependents gone before what they belong to, the new
	// site before everything under it. A rule's configure and an
	// exception's call come twice: first the destroy, then the create.
	ops := w.Emu.Ops(t)
	at := func(op string, last bool) int {
		found := -1
		for i, o := range ops {
			if o == op || strings.HasPrefix(o, op+" ") { // "DELETE" and "POST" stand for any v2 path
				if found = i; !last {
					break
				}
			}
		}
		if found < 0 {
			t.Fatalf("no request %s among %q", op, ops)
		}
		return found
	}
	first := func(op string) int { return at(op, false) }
	last := func(op string) int { return at(op, true) }
	for _, c := range []struct {
		what          string
		before, after int
	}{
		{"server deleted before its data center", first("sites/dataCenters/servers/delete"), first("sites/dataCenters/delete")},
		{"exception deleted before its rule is cleared", first("sites/configure/whitelists"), first("sites/configure/acl")},
		{"rule cleared before the site's delete", first("sites/configure/acl"), first("sites/delete")},
		{"Vorn Rule deleted before the site", first("DELETE"), first("sites/delete")},
		{"data center deleted before the site", first("sites/dataCenters/delete"), first("sites/delete")},
		{"old site deleted before the new one is added", first("sites/delete"), first("sites/add")},
		{"new site before its rule", first("sites/add"), last("sites/configure/acl")},
		{"rule before its exception", last("sites/configure/acl"), last("sites/configure/whitelists")},
		{"new site before its Vorn Rule", first("sites/add"), first("POST")},
		{"new site before its data center", first("sites/add"), first("sites/dataCenters/add")},
		{"data center before its server", first("sites/dataCenters/add"), first("sites/dataCenters/servers/add")},
	} {
		if c.before > c.after {
			t.Errorf("%s: requests %q", c.what, ops)
		}
	}

	s := w.State()
	newSite := s.Attr("tessaro_site.s", "id")
	if newSite == oldSite || w.Emu.Site(t, oldSite) != nil {
		t.Errorf("site %s -> %s: the old one should be gone", oldSite, newSite)
	}
	for _, addr := range []string{"tessaro_acl_security_rule.blocked", "tessaro_security_rule_exception.office",
		"tessaro_vorn_rule.block", "tessaro_data_center.dc", "tessaro_data_center_server.second"} {
		if got := s.Attr(addr, "site_id"); got != newSite {
			t.Errorf("%s site_id %s, want %s", addr, got, newSite)
		}
	}
	if acl := emuRule(t, w, newSite, "acls", "api.acl.blacklisted_ips"); !strings.Contains(acl, `"ips":["192.0.2.1","192.0.2.2"]`) ||
		!strings.Contains(acl, "198.51.100.7") {
		t.Errorf("the new site's rule and exception: %s", acl)
	}
	site := w.Emu.Site(t, newSite)
	held, _ := json.Marshal(map[string]interface{}{"rules": site["vorn_rules"], "dcs": site["data_centers"]})
	for _, want := range []string{`"name":"block"`, `"name":"dc1"`, `"address":"203.0.113.5"`, `"address":"203.0.113.6"`} {
		if !strings.Contains(string(held), want) {
			t.Errorf("the new site holds %s, want %s in it", held, want)
		}
	}
	wantClean(t, w)
}

// A rule moved to another rule ID is replaced: the rule named before is
// cleared at the service, the new one configured.
func TestMovedRuleLeavesTheOldOneCleared(t *testing.T) {
	t.Parallel()
	w := NewWorkspace(t)
	rule := func(id string) string {
		return providerHeader + fmt.Sprintf(`
resource "tessaro_site" "s" {
  domain = "rules.example.com"
}

resource "tessaro_acl_security_rule" "ips" {
  site_id = tessaro_site.s.id
  rule_id = %q
  ips     = "192.0.2.1,192.0.2.2"
}
`, id)
	}
	w.Write("main.tf", rule("api.acl.blacklisted_ips"))
	w.Must("init")
	w.Must("apply", "-auto-approve")
	site := w.State().Attr("tessaro_site.s", "id")

	w.Write("main.tf", rule("api.acl.whitelisted_ips"))
	plan := w.SavedPlan("move.tfplan")
	wantReplaced(t, w, plan, map[string][]string{"tessaro_acl_security_rule.ips": {"rule_id"}})
	w.Must("apply", "move.tfplan")
	if old := emuRule(t, w, site, "acls", "api.acl.blacklisted_ips"); !strings.Contains(old, `"ips":[]`) {
		t.Errorf("the rule named before still holds its addresses: %s", old)
	}
	if moved := emuRule(t, w, site, "acls", "api.acl.whitelisted_ips"); !strings.Contains(moved, `"ips":["192.0.2.1","192.0.2.2"]`) {
		t.Errorf("the rule moved to: %s", moved)
	}
	wantClean(t, w)
}
