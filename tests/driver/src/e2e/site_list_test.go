package e2e

import (
	"encoding/json"
	"fmt"
	"net/http"
	"net/url"
	"reflect"
	"testing"

	"tfdriver"
)

// An account made without Terraform: sites with rule values, exceptions,
// data centers and servers, made by direct calls.
func seedAccount(t *testing.T, sites int) []tfdriver.Seeded {
	t.Helper()
	seeds := []tfdriver.SiteSeed{{
		Domain: "www.seeded.example.com",
		ACL:    []map[string]string{{"rule_id": "api.acl.blacklisted_ips", "ips": "192.0.2.9,192.0.2.8"}},
		WAF: []map[string]string{{"rule_id": "api.threats.ddos",
			"activation_mode": "api.threats.ddos.activation_mode.on", "ddos_traffic_threshold": "500"}},
		Exceptions: []map[string]string{{"rule_id": "api.threats.sql_injection", "ips": "198.51.100.7"}},
		DataCenters: []tfdriver.DataCenterSeed{
			{Name: "Main", Servers: []string{"192.0.2.50", "192.0.2.51"}}},
	}}
	for i := 1; i < sites; i++ {
		seeds = append(seeds, tfdriver.SiteSeed{Domain: fmt.Sprintf("s%d.seeded.example.com", i)})
	}
	return emu.Seed(t, seeds...)
}

func listSites(t *testing.T, form map[string]string) map[string]interface{} {
	t.Helper()
	return emu.V1(t, "sites/list", form)
}

func TestEmulatorListsSitesPageByPage(t *testing.T) {
	emu.Reset(t)
	seeded := seedAccount(t, 5)
	emu.ClearRequests(t)

	var listed []string
	for page, want := range []int{2, 2, 1, 0} {
		answer := listSites(t, map[string]string{"page_size": "2", "page_num": fmt.Sprint(page)})
		sites, _ := answer["sites"].([]interface{})
		if fmt.Sprint(answer["res"]) != "0" || len(sites) != want {
			t.Fatalf("page %d: %d sites, want %d: %v", page, len(sites), want, answer)
		}
		for _, s := range sites {
			id := fmt.Sprint(s.(map[string]interface{})["site_id"])
			listed = append(listed, id)
			// Each listed site is its status answer.
			if status := emu.V1(t, "sites/status", map[string]string{"site_id": id}); !reflect.DeepEqual(s, status) {
				t.Errorf("site %s listed as %v, its status is %v", id, s, status)
			}
		}
	}
	var want []string
	for _, s := range seeded {
		want = append(want, s.SiteID)
	}
	if !reflect.DeepEqual(listed, want) {
		t.Errorf("listed %v, want the sites in ID order %v", listed, want)
	}

	// The log holds each call with its form, as for every other call.
	var pages []string
	for _, r := range emu.Requests(t) {
		if r.Op() == "sites/list" {
			pages = append(pages, r.Form["page_size"]+"/"+r.Form["page_num"])
		}
	}
	if !reflect.DeepEqual(pages, []string{"2/0", "2/1", "2/2", "2/3"}) {
		t.Errorf("logged pages %v", pages)
	}

	for _, tc := range []struct {
		form map[string]string
		want string
	}{
		{map[string]string{"page_size": "0"}, "Invalid input: page_size"},
		{map[string]string{"page_size": "101"}, "Invalid input: page_size"},
		{map[string]string{"page_size": "ten"}, "Invalid input: page_size"},
		{map[string]string{"page_size": "100", "page_num": "-1"}, "Invalid input: page_num"},
	} {
		answer := listSites(t, tc.form)
		if fmt.Sprint(answer["res"]) != "1" || answer["res_message"] != tc.want || answer["sites"] != nil {
			t.Errorf("%v: %v, want res 1 %q", tc.form, answer, tc.want)
		}
	}

	resp, err := http.PostForm(emu.URL+"/api/prov/v1/sites/list",
		url.Values{"api_id": {apiID}, "api_key": {"wrong"}, "page_size": {"100"}})
	if err != nil {
		t.Fatal(err)
	}
	defer resp.Body.Close()
	var refused map[string]interface{}
	json.NewDecoder(resp.Body).Decode(&refused)
	if fmt.Sprint(refused["res"]) != "4001" || refused["sites"] != nil {
		t.Errorf("wrong key: %v", refused)
	}
}

// What the seeding made is what the resources read: each object imports by
// its ID with the values it was made with.
func TestSeededObjectsImport(t *testing.T) {
	ws := newWorkspace(t)
	s := seedAccount(t, 1)[0]
	dc := s.DataCenters[0]
	for _, tc := range []struct {
		addr, id string
		want     tfdriver.Values
	}{
		{"tessaro_site.s", s.SiteID, tfdriver.Values{"domain": "www.seeded.example.com"}},
		{"tessaro_acl_security_rule.ips", s.SiteID + "/api.acl.blacklisted_ips",
			tfdriver.Values{"ips": "192.0.2.9,192.0.2.8"}},
		{"tessaro_waf_security_rule.ddos", s.SiteID + "/api.threats.ddos",
			tfdriver.Values{"activation_mode": "api.threats.ddos.activation_mode.on", "ddos_traffic_threshold": "500"}},
		{"tessaro_security_rule_exception.e", s.SiteID + "/api.threats.sql_injection/" + s.Exceptions[0],
			tfdriver.Values{"id": s.Exceptions[0], "rule_id": "api.threats.sql_injection"}},
		{"tessaro_data_center.dc", s.SiteID + "/" + dc.ID,
			tfdriver.Values{"id": dc.ID, "name": "Main", "server_address": "192.0.2.50"}},
		{"tessaro_data_center_server.second", s.SiteID + "/" + dc.ID + "/" + dc.Servers[1],
			tfdriver.Values{"id": dc.Servers[1], "dc_id": dc.ID, "server_address": "192.0.2.51"}},
	} {
		res, err := ws.Import(tc.addr, tc.id)
		if err != nil {
			t.Errorf("import %s %s: %v", tc.addr, tc.id, err)
			continue
		}
		tfdriver.Expect(t, res.State, tc.want)
	}
}
