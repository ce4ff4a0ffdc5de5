package tfdriver

import (
	"fmt"
	"testing"
)

// SiteSeed is a site made through the service's own calls, as a user of the
// console makes it, without Terraform: the site, then its rules' values,
// exceptions, data centers and servers.
type SiteSeed struct {
	Domain string
	// Forms of "sites/configure/acl" and "sites/configure/security", each
	// with rule_id and the rule's values (site_id is added).
	ACL, WAF []map[string]string
	// Forms of "sites/configure/whitelists" that add an exception: rule_id and
	// the exception's parameters (site_id and exception_id_only are added).
	Exceptions  []map[string]string
	DataCenters []DataCenterSeed
}

// DataCenterSeed is a data center and the addresses of its servers; the
// first address is the server the data center is added with.
type DataCenterSeed struct {
	Name    string
	Servers []string
}

// Seeded holds the IDs the service gave a seeded site's objects.
type Seeded struct {
	SiteID      string
	Exceptions  []string // whitelist IDs, in the order of SiteSeed.Exceptions
	DataCenters []SeededDataCenter
}

// SeededDataCenter is a data center's ID and its servers' IDs, in the order
// of DataCenterSeed.Servers.
type SeededDataCenter struct {
	ID      string
	Servers []string
}

// Seed makes the sites in order with version 1 calls (logged like any other
// request) and fails the test on the first answer that is not a success.
func (e *Emulator) Seed(t testing.TB, sites ...SiteSeed) []Seeded {
	t.Helper()
	var out []Seeded
	for _, s := range sites {
		site := e.seedCall(t, "sites/add", map[string]string{"domain": s.Domain})
		seeded := Seeded{SiteID: fmt.Sprint(site["site_id"])}
		with := func(form map[string]string, extra ...string) map[string]string {
			f := map[string]string{"site_id": seeded.SiteID}
			for k, v := range form {
				f[k] = v
			}
			for i := 0; i+1 < len(extra); i += 2 {
				f[extra[i]] = extra[i+1]
			}
			return f
		}
		for _, form := range s.ACL {
			e.seedCall(t, "sites/configure/acl", with(form))
		}
		for _, form := range s.WAF {
			e.seedCall(t, "sites/configure/security", with(form))
		}
		for _, form := range s.Exceptions {
			added := e.seedCall(t, "sites/configure/whitelists", with(form, "exception_id_only", "true"))
			seeded.Exceptions = append(seeded.Exceptions, fmt.Sprint(added["exception_id"]))
		}
		for _, dc := range s.DataCenters {
			seeded.DataCenters = append(seeded.DataCenters, e.seedDataCenter(t, seeded.SiteID, dc))
		}
		out = append(out, seeded)
	}
	return out
}

func (e *Emulator) seedDataCenter(t testing.TB, siteID string, dc DataCenterSeed) SeededDataCenter {
	t.Helper()
	if len(dc.Servers) == 0 {
		t.Fatalf("seeding data center %q: a data center is added with its first server", dc.Name)
	}
	added := e.seedCall(t, "sites/dataCenters/add", map[string]string{
		"site_id": siteID, "name": dc.Name, "server_address": dc.Servers[0], "is_standby": "false"})
	out := SeededDataCenter{ID: fmt.Sprint(added["datacenter_id"])}
	// The first server's ID is only in the listing.
	list := e.seedCall(t, "sites/dataCenters/list", map[string]string{"site_id": siteID})
	for _, d := range list["DCs"].([]interface{}) {
		d := d.(map[string]interface{})
		if d["id"] == out.ID {
			out.Servers = append(out.Servers, fmt.Sprint(d["servers"].([]interface{})[0].(map[string]interface{})["id"]))
		}
	}
	for _, addr := range dc.Servers[1:] {
		server := e.seedCall(t, "sites/dataCenters/servers/add", map[string]string{
			"dc_id": out.ID, "server_address": addr, "is_standby": "false"})
		out.Servers = append(out.Servers, fmt.Sprint(server["server_id"]))
	}
	return out
}

// seedCall posts one call and fails the test unless its res is 0 (as a
// number or a text).
func (e *Emulator) seedCall(t testing.TB, path string, form map[string]string) map[string]interface{} {
	t.Helper()
	answer := e.V1(t, path, form)
	if fmt.Sprint(answer["res"]) != "0" {
		t.Fatalf("seeding, %s %v: %v", path, form, answer)
	}
	return answer
}

// RichSite is a site holding an object of every listable shape: ACL rules
// holding values, a WAF rule's settings, an exception of a WAF and of an ACL
// rule, two data centers with three servers.
func RichSite(domain string) SiteSeed {
	return SiteSeed{
		Domain: domain,
		ACL: []map[string]string{
			{"rule_id": "api.acl.blacklisted_ips", "ips": "192.0.2.9,192.0.2.8"},
			{"rule_id": "api.acl.blacklisted_countries", "countries": "FR,DE"}},
		WAF: []map[string]string{{"rule_id": "api.threats.ddos",
			"activation_mode": "api.threats.ddos.activation_mode.on", "ddos_traffic_threshold": "500"}},
		Exceptions: []map[string]string{
			{"rule_id": "api.threats.sql_injection", "ips": "198.51.100.7"},
			{"rule_id": "api.acl.blacklisted_countries", "ips": "203.0.113.4"}},
		DataCenters: []DataCenterSeed{
			{Name: "Main", Servers: []string{"192.0.2.50", "192.0.2.51"}},
			{Name: "Backup", Servers: []string{"192.0.2.60"}}},
	}
}
