package e2e

import (
	"fmt"
	"net/http"
	"net/url"
	"reflect"
	"strings"
	"testing"

	"tfdriver"
)

const vornRuleAddr = "tessaro_vorn_rule.r"

// deleteVornRuleOutside removes a rule the way another user of the account
// would, behind the plug-in's back.
func deleteVornRuleOutside(t *testing.T, siteID, ruleID string) {
	t.Helper()
	q := url.Values{"api_id": {emu.APIID}, "api_key": {emu.APIKey}}
	u := fmt.Sprintf("%s/api/prov/v2/sites/%s/rules/%s?%s", emu.URL, siteID, ruleID, q.Encode())
	req, _ := http.NewRequest("DELETE", u, nil)
	resp, err := http.DefaultClient.Do(req)
	if err != nil {
		t.Fatal(err)
	}
	resp.Body.Close()
	if resp.StatusCode != 200 {
		t.Fatalf("deleting rule %s outside: status %d", ruleID, resp.StatusCode)
	}
}

// checkV2Requests compares the logged requests with want (Op and body) and
// checks the credentials in every query string.
func checkV2Requests(t *testing.T, want [][2]string) []tfdriver.Request {
	t.Helper()
	var got []tfdriver.Request
	for _, r := range emu.Requests(t) {
		if r.Op() != "account" {
			got = append(got, r)
		}
	}
	if len(got) != len(want) {
		t.Fatalf("requests %q, want %q", opsOf(got), want)
	}
	for i, r := range got {
		if r.Op() != want[i][0] || r.Body != want[i][1] {
			t.Errorf("request %d: %s %s, want %s %s", i, r.Op(), r.Body, want[i][0], want[i][1])
		}
		if r.Query["api_id"] != emu.APIID || r.Query["api_key"] != emu.APIKey {
			t.Errorf("request %d: query %v", i, r.Query)
		}
	}
	return got
}

func opsOf(rs []tfdriver.Request) []string {
	var out []string
	for _, r := range rs {
		out = append(out, r.Op())
	}
	return out
}

func TestVornRuleLifecycle(t *testing.T) {
	ws := newWorkspace(t)
	siteID := createSite(t, ws, "tessaro_site.s", "www.example.com")
	rules := "v2/sites/" + siteID + "/rules"

	// Create: the optional members left out are not sent; the read fills
	// them with their zero values.
	cfg := tfdriver.Values{"site_id": siteID, "name": "old to new", "action": "RULE_ACTION_REDIRECT",
		"filter": `URL == "/old"`, "response_code": 302, "from": "/old", "to": "/new"}
	emu.ClearRequests(t)
	res, err := ws.Apply(vornRuleAddr, cfg)
	if err != nil {
		t.Fatal(err)
	}
	if res.Action != tfdriver.Create {
		t.Fatalf("action %s", res.Action)
	}
	ruleID := tfdriver.String(res.State, "id")
	sent := `{"name":"old to new","action":"RULE_ACTION_REDIRECT","filter":"URL == \"/old\"",` +
		`"response_code":302,"from":"/old","to":"/new"}`
	reqs := checkV2Requests(t, [][2]string{{"POST " + rules, sent}, {"GET " + rules + "/" + ruleID, ""}})
	if reqs[0].ContentType != "application/json" {
		t.Errorf("POST content type %q", reqs[0].ContentType)
	}
	tfdriver.Expect(t, res.State, tfdriver.Values{"site_id": siteID, "name": "old to new",
		"response_code": 302, "add_missing": false, "dc_id": 0, "rate_interval": 0, "to": "/new",
		"rewrite_name": "", "error_type": ""})
	if rule, _ := emu.Site(t, siteID)["vorn_rules"].(map[string]interface{})[ruleID]; rule == nil {
		t.Fatalf("emulator has no rule %s", ruleID)
	}
	if res, err := ws.Plan(vornRuleAddr, cfg); err != nil || res.Action != tfdriver.NoOp {
		t.Fatalf("plan after create: %v %v", res.Action, err)
	}

	// Update in place, without reading back; the PUT has no content type.
	cfg = tfdriver.Values{"site_id": siteID, "name": "cookie", "action": "RULE_ACTION_REWRITE_COOKIE",
		"filter": "", "add_missing": true, "rewrite_name": "session", "from": "a", "to": "b"}
	emu.ClearRequests(t)
	res, err = ws.Apply(vornRuleAddr, cfg)
	if err != nil {
		t.Fatal(err)
	}
	if res.Action != tfdriver.Update {
		t.Fatalf("action %s", res.Action)
	}
	sent = `{"name":"cookie","action":"RULE_ACTION_REWRITE_COOKIE","filter":"","add_missing":true,` +
		`"from":"a","to":"b","rewrite_name":"session"}`
	reqs = checkV2Requests(t, [][2]string{{"GET " + rules + "/" + ruleID, ""}, {"PUT " + rules + "/" + ruleID, sent}})
	if reqs[1].ContentType != "" {
		t.Errorf("PUT content type %q", reqs[1].ContentType)
	}
	tfdriver.Expect(t, res.State, tfdriver.Values{"id": ruleID, "add_missing": true, "rewrite_name": "session"})
	if res, err := ws.Plan(vornRuleAddr, cfg); err != nil || res.Action != tfdriver.NoOp {
		t.Fatalf("plan after update: %v %v", res.Action, err)
	}

	// Deleted outside Terraform: the refresh drops it without an error and
	// the next plan creates it again.
	deleteVornRuleOutside(t, siteID, ruleID)
	if res, err := ws.Refresh(vornRuleAddr); err != nil || !res.State.IsNull() {
		t.Fatalf("refresh of a deleted rule: %v, state %s", err, tfdriver.Show(res.State))
	}
	if res, err := ws.Plan(vornRuleAddr, cfg); err != nil || res.Action != tfdriver.Create {
		t.Fatalf("plan after outside deletion: %v %v", res.Action, err)
	}
	if res, err = ws.Apply(vornRuleAddr, cfg); err != nil {
		t.Fatal(err)
	}
	ruleID = tfdriver.String(res.State, "id")

	emu.ClearRequests(t)
	if res, err := ws.Destroy(vornRuleAddr); err != nil || !res.State.IsNull() {
		t.Fatalf("destroy: %v", err)
	}
	checkV2Requests(t, [][2]string{{"GET " + rules + "/" + ruleID, ""}, {"DELETE " + rules + "/" + ruleID, ""}})
	if n := len(emu.Site(t, siteID)["vorn_rules"].(map[string]interface{})); n != 0 {
		t.Errorf("%d rules left after destroy", n)
	}
}

func TestVornRuleErrors(t *testing.T) {
	ws := newWorkspace(t)
	siteID := createSite(t, ws, "tessaro_site.s", "www.example.com")
	cfg := tfdriver.Values{"site_id": siteID, "name": "block", "action": "RULE_ACTION_BLOCK", "filter": ""}
	if _, err := ws.Apply(vornRuleAddr, cfg); err != nil {
		t.Fatal(err)
	}
	ruleID := tfdriver.String(ws.State(vornRuleAddr), "id")

	// A read answered with 500 is an error and keeps the rule.
	emu.Inject(t, tfdriver.Fault{Path: `/api/prov/v2/sites/\d+/rules/\d+`, Method: "GET", Kind: "body",
		Status: 500, Body: `{"errors":"boom"}`})
	_, err := ws.Refresh(vornRuleAddr)
	want := fmt.Sprintf("Error status code 500 from Tessaro service when reading Vorn Rule %s for Site ID %s: {\"errors\":\"boom\"}", ruleID, siteID)
	if err == nil || !strings.Contains(err.Error(), want) {
		t.Fatalf("refresh: %v, want %q", err, want)
	}
	noSecrets(t, "the read error", err.Error())

	if ws.State(vornRuleAddr).IsNull() {
		t.Fatal("rule dropped after a failed read")
	}

	// A delete answered with 404 is an error; the rule stays in the state.
	emu.Inject(t, tfdriver.Fault{Path: `/api/prov/v2/sites/\d+/rules/\d+`, Method: "DELETE", Kind: "body",
		Status: 404, Body: `{}`})
	_, err = ws.Destroy(vornRuleAddr)
	want = fmt.Sprintf("Error status code 404 from Tessaro service when deleting Vorn Rule %s for Site ID %s: {}", ruleID, siteID)
	if err == nil || !strings.Contains(err.Error(), want) {
		t.Fatalf("destroy: %v, want %q", err, want)
	}
	if ws.State(vornRuleAddr).IsNull() {
		t.Fatal("rule dropped after a failed delete")
	}

	// A create answered with 201 is an error and stores nothing.
	if _, err := ws.Destroy(vornRuleAddr); err != nil {
		t.Fatal(err)
	}
	emu.Inject(t, tfdriver.Fault{Path: `/api/prov/v2/sites/\d+/rules`, Method: "POST", Kind: "body",
		Status: 201, Body: `{"rule_id":7}`})
	_, err = ws.Apply(vornRuleAddr, cfg)
	want = "Error status code 201 from Tessaro service when adding Vorn Rule for Site ID " + siteID + `: {"rule_id":7}`
	if err == nil || !strings.Contains(err.Error(), want) {
		t.Fatalf("create: %v, want %q", err, want)
	}
	if !ws.State(vornRuleAddr).IsNull() {
		t.Fatalf("state after a failed create: %s", tfdriver.Show(ws.State(vornRuleAddr)))
	}
	noSecrets(t, "the plug-in's stderr", ws.Stderr())
}

// No answer at all: the transport's text names the URL without the query
// that holds the credentials. The fault covers a second attempt too, since
// the transport may send a request again when a kept-alive connection turns
// out to be closed.
func TestVornRuleNoAnswer(t *testing.T) {
	ws := newWorkspace(t)
	siteID := createSite(t, ws, "tessaro_site.s", "www.example.com")
	cfg := tfdriver.Values{"site_id": siteID, "name": "block", "action": "RULE_ACTION_BLOCK", "filter": ""}
	if _, err := ws.Apply(vornRuleAddr, cfg); err != nil {
		t.Fatal(err)
	}
	ruleID := tfdriver.String(ws.State(vornRuleAddr), "id")
	emu.Inject(t, tfdriver.Fault{Path: `/api/prov/v2/sites/\d+/rules/\d+`, Method: "GET", Kind: "close", Count: 2})
	_, err := ws.Refresh(vornRuleAddr)
	want := fmt.Sprintf("Error from Tessaro service when reading Vorn Rule %s for Site ID %s: ", ruleID, siteID)
	if err == nil || !strings.Contains(err.Error(), want) ||
		!strings.Contains(err.Error(), "/api/prov/v2/sites/"+siteID+"/rules/"+ruleID+`"`) {
		t.Fatalf("refresh without an answer: %v, want %q", err, want)
	}
	noSecrets(t, "the transport error", err.Error())
	noSecrets(t, "the plug-in's stderr", ws.Stderr())
}

func TestVornRuleImport(t *testing.T) {
	ws := newWorkspace(t)
	siteID := createSite(t, ws, "tessaro_site.s", "www.example.com")
	cfg := tfdriver.Values{"site_id": siteID, "name": "dc", "action": "RULE_ACTION_FORWARD_TO_DC",
		"filter": `ClientIP == "192.0.2.1"`, "dc_id": 77}
	if _, err := ws.Apply(vornRuleAddr, cfg); err != nil {
		t.Fatal(err)
	}
	ruleID := tfdriver.String(ws.State(vornRuleAddr), "id")

	// Into a fresh workspace: site_id/rule_id, then the read fills the rest.
	other := newWorkspaceKeepingEmulator(t)
	res, err := other.Import(vornRuleAddr, siteID+"/"+ruleID)
	if err != nil {
		t.Fatal(err)
	}
	tfdriver.Expect(t, res.State, tfdriver.Values{"id": ruleID, "site_id": siteID, "name": "dc",
		"action": "RULE_ACTION_FORWARD_TO_DC", "dc_id": 77, "add_missing": false, "from": ""})
	if res, err := other.Plan(vornRuleAddr, cfg); err != nil || res.Action != tfdriver.NoOp {
		t.Fatalf("plan after import: %v %v", res.Action, err)
	}

	// 1234/42 names rule 42 of site 1234, which does not exist.
	emu.ClearRequests(t)
	_, err = newWorkspaceKeepingEmulator(t).Import(vornRuleAddr, "1234/42")
	if err == nil || !strings.Contains(err.Error(), "Cannot import non-existent remote object") {
		t.Fatalf("import 1234/42: %v", err)
	}
	if got, want := emu.Ops(t), []string{"GET v2/sites/1234/rules/42"}; !reflect.DeepEqual(got, want) {
		t.Errorf("requests %q, want %q", got, want)
	}

	for _, id := range []string{"1234", "1234/", "/42", "1234/42/7", "", "a\"b"} {
		emu.ClearRequests(t)
		_, err := newWorkspaceKeepingEmulator(t).Import(vornRuleAddr, id)
		want := fmt.Sprintf("unexpected format of ID (%q), expected site_id/rule_id", id)
		if err == nil || !strings.Contains(err.Error(), want) {
			t.Errorf("import %q: %v, want %q", id, err, want)
		}
		if ops := emu.Ops(t); len(ops) != 0 {
			t.Errorf("import %q sent %q", id, ops)
		}
	}

	// The importer takes 1234/abc; the read refuses the rule ID.
	_, err = newWorkspaceKeepingEmulator(t).Import(vornRuleAddr, "1234/abc")
	if err == nil || !strings.Contains(err.Error(), `parsing rule ID "abc"`) {
		t.Errorf("import 1234/abc: %v", err)
	}
}
