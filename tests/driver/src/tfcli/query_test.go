package tfcli

import (
	"fmt"
	"reflect"
	"regexp"
	"sort"
	"strings"
	"testing"

	"tfdriver"
)

// An account made without Terraform: a site with ACL rules holding values,
// a WAF rule's settings, two exceptions, two data centers with three
// servers, and two plain sites.
func seedAccount(t *testing.T, w *Workspace) []tfdriver.Seeded {
	t.Helper()
	return w.Emu.Seed(t, tfdriver.RichSite("www.seeded.example.com"), tfdriver.SiteSeed{Domain: "shop.seeded.example.com"}, tfdriver.SiteSeed{Domain: "blog.seeded.example.org"})
}

// queryLines are the result lines `terraform query` prints, as
// "ADDRESS IDENTITY" (display name left out), sorted.
func queryLines(out string) []string {
	var lines []string
	for _, m := range regexp.MustCompile(`(?m)^(list\.\S+)\s+(\S+)`).FindAllStringSubmatch(out, -1) {
		lines = append(lines, m[1]+" "+m[2])
	}
	sort.Strings(lines)
	return lines
}

// What a user of Terraform 1.14 or later does with examples/query against
// an account made without Terraform: `terraform query` prints every site
// and the site's rules, exceptions, data centers and servers; with
// -generate-config-out it writes a file that `terraform plan` takes as
// written, importing every object with nothing else proposed; the apply
// adopts them and the next plan is clean. An older Terraform or OpenTofu
// has no query command: the .tfquery.hcl beside a configuration changes
// nothing there, and the list schemas are no trouble.
func TestQueryAdoptsAnAccount(t *testing.T) {
	t.Parallel()
	w := NewWorkspace(t)
	seeded := seedAccount(t, w)
	w.Copy("examples/query")
	w.Must("init")
	if !Has(t, Queries) {
		ignoresQueryFiles(t, w)
		return
	}
	s, main, backup := seeded[0], seeded[0].DataCenters[0], seeded[0].DataCenters[1]
	w.Env = append(w.Env, "TF_VAR_site_id="+s.SiteID)
	if r := w.Run("validate", "-query"); r.Code != 0 {
		t.Errorf("validate -query:\n%s", r)
	}

	sid := "site_id=" + s.SiteID
	want := []string{}
	for _, site := range seeded {
		want = append(want, "list.tessaro_site.all site_id="+site.SiteID)
	}
	for _, r := range []string{"blacklisted_countries", "blacklisted_ips"} {
		want = append(want, "list.tessaro_acl_security_rule.site rule_id=api.acl."+r+","+sid)
	}
	for _, r := range []string{"backdoor", "bot_access_control", "cross_site_scripting", "ddos",
		"illegal_resource_access", "remote_file_inclusion", "sql_injection"} {
		want = append(want, "list.tessaro_waf_security_rule.site rule_id=api.threats."+r+","+sid)
	}
	want = append(want,
		"list.tessaro_security_rule_exception.site rule_id=api.threats.sql_injection,"+sid+",whitelist_id="+s.Exceptions[0],
		"list.tessaro_security_rule_exception.site rule_id=api.acl.blacklisted_countries,"+sid+",whitelist_id="+s.Exceptions[1])
	for _, dc := range []tfdriver.SeededDataCenter{main, backup} {
		want = append(want, "list.tessaro_data_center.site dc_id="+dc.ID+","+sid)
		for _, srv := range dc.Servers {
			want = append(want, "list.tessaro_data_center_server.site dc_id="+dc.ID+",server_id="+srv+","+sid)
		}
	}
	sort.Strings(want)
	out := w.Must("query")
	if got := queryLines(out); !reflect.DeepEqual(got, want) {
		t.Errorf("terraform query printed\n%s\nwant the lines\n%s", out, strings.Join(want, "\n"))
	}
	if !regexp.MustCompile(`list\.tessaro_site\.all\s+site_id=` + s.SiteID + `\s+www\.seeded\.example\.com`).MatchString(out) {
		t.Errorf("no site listed by its domain:\n%s", out)
	}

	before := w.Emu.State(t)
	w.Must("query", "-generate-config-out=generated.tf")
	gen := w.Read("generated.tf")
	if strings.Count(gen, "\nimport {") != len(want) {
		t.Errorf("%d import blocks for %d objects:\n%s", strings.Count(gen, "\nimport {"), len(want), gen)
	}
	plan := w.SavedPlan("adopt.tfplan")
	imported := 0
	for _, c := range plan.Changes {
		if c.Change.Importing != nil {
			imported++
		}
		if c.Change.Importing == nil || c.Action() != "no-op" {
			t.Errorf("%s: %s of %q (importing: %v), want an import and nothing else",
				c.Address, c.Action(), c.Changed(), c.Change.Importing != nil)
		}
	}
	if imported != len(want) {
		t.Errorf("the plan imports %d objects, want %d:\n%s", imported, len(want), gen)
	}
	w.Must("apply", "adopt.tfplan")
	if n := len(w.State().Resources); n != len(want) {
		t.Errorf("%d objects in the state, want %d", n, len(want))
	}
	if r := w.Run("plan", "-detailed-exitcode"); r.Code != 0 {
		t.Errorf("a plan after adopting the account:\n%s", r)
	}
	if after := w.Emu.State(t); !reflect.DeepEqual(after, before) {
		t.Errorf("adopting the account changed it:\nbefore %v\nafter  %v", before, after)
	}
}

// ignoresQueryFiles checks a CLI without `query` in a directory holding a
// .tfquery.hcl: it refuses the command, reads the list schemas without
// complaint, and a configuration beside the file plans and applies.
func ignoresQueryFiles(t *testing.T, w *Workspace) {
	t.Helper()
	if r := w.Run("query"); r.Code == 0 || !strings.Contains(r.Stderr, `no command named "query"`) {
		t.Errorf("query:\n%s", r)
	}
	if out := w.Must("providers", "schema", "-json"); !strings.Contains(out, `"tessaro_site"`) {
		t.Errorf("providers schema -json:\n%s", out)
	}
	w.Write("site.tf", `resource "tessaro_site" "new" {
  domain = "new.example.com"
}
`)
	if out := w.Must("apply", "-auto-approve"); !strings.Contains(out, "1 added") {
		t.Errorf("apply:\n%s", out)
	}
	if r := w.Run("plan", "-detailed-exitcode"); r.Code != 0 {
		t.Errorf("a plan after the apply:\n%s", r)
	}
}

// A list block's limit stops the listing inside the first page: 3 sites of
// an account of 150, and the service is asked for no page behind the one
// that held them.
func TestQueryLimitStopsThePaging(t *testing.T) {
	t.Parallel()
	if !Supports(Queries) {
		t.Skip("no terraform query in this CLI (TestQueryAdoptsAnAccount checks what it does instead)")
	}
	w := NewWorkspace(t)
	var seeds []tfdriver.SiteSeed
	for i := 0; i < 150; i++ {
		seeds = append(seeds, tfdriver.SiteSeed{Domain: fmt.Sprintf("s%d.seeded.example.com", i)})
	}
	seeded := w.Emu.Seed(t, seeds...)
	w.Write("main.tf", providerHeader)
	w.Write("three.tfquery.hcl", `list "tessaro_site" "three" {
  provider = tessaro
  limit    = 3
}
`)
	w.Must("init")
	w.Emu.ClearRequests(t)
	out := w.Must("query")
	var want []string
	for _, s := range seeded[:3] {
		want = append(want, "list.tessaro_site.three site_id="+s.SiteID)
	}
	if got := queryLines(out); !reflect.DeepEqual(got, want) {
		t.Errorf("terraform query printed\n%s\nwant %q", out, want)
	}
	var pages []string
	for _, r := range w.Emu.Requests(t) {
		if r.Op() == "sites/list" {
			pages = append(pages, r.Form["page_size"]+"/"+r.Form["page_num"])
		}
	}
	if !reflect.DeepEqual(pages, []string{"100/0"}) {
		t.Errorf("pages asked for (size/number) %q, want only the first", pages)
	}
}
