package tfcli

import (
	"encoding/json"
	"fmt"
	"os/exec"
	"reflect"
	"sort"
	"strconv"
	"strings"
	"testing"
)

// identities are the identities of the objects of examples/complete, from
// their state: the parts of each one's import ID, typed (JSON numbers are
// float64).
func identities(t *testing.T, s *State) map[string]map[string]interface{} {
	t.Helper()
	site, err := strconv.ParseFloat(s.Attr("tessaro_site.example", "id"), 64)
	if err != nil {
		t.Fatalf("site ID: %v", err)
	}
	dc := s.Attr("tessaro_data_center.primary", "id")
	return map[string]map[string]interface{}{
		"tessaro_site.example":                        {"site_id": site},
		"tessaro_acl_security_rule.blocked_countries": {"site_id": site, "rule_id": "api.acl.blacklisted_countries"},
		"tessaro_waf_security_rule.sql_injection":     {"site_id": site, "rule_id": "api.threats.sql_injection"},
		"tessaro_security_rule_exception.office": {"site_id": site, "rule_id": "api.acl.blacklisted_countries",
			"whitelist_id": s.Attr("tessaro_security_rule_exception.office", "id")},
		"tessaro_vorn_rule.block_login":      {"site_id": site, "rule_id": s.Attr("tessaro_vorn_rule.block_login", "id")},
		"tessaro_data_center.primary":        {"site_id": site, "dc_id": dc},
		"tessaro_data_center_server.second":  {"site_id": site, "dc_id": dc, "server_id": s.Attr("tessaro_data_center_server.second", "id")},
		"tessaro_custom_certificate.example": {"site_id": site},
	}
}

// identityHCL writes an identity as an import block's identity argument.
func identityHCL(id map[string]interface{}) string {
	var names []string
	for n := range id {
		names = append(names, n)
	}
	sort.Strings(names)
	text := "{\n"
	for _, n := range names {
		v := fmt.Sprintf("%q", id[n])
		if _, ok := id[n].(float64); ok {
			v = part(id[n])
		}
		text += fmt.Sprintf("    %s = %s\n", n, v)
	}
	return text + "  }"
}

// part is an identity part as text, as the import ID writes it.
func part(v interface{}) string {
	if f, ok := v.(float64); ok {
		return strconv.FormatFloat(f, 'f', -1, 64)
	}
	return fmt.Sprint(v)
}

// wantIdentities fails the test unless `show -json` (and, in Terraform,
// `state identities -json`) show exactly want for every object, at
// identity version 0.
func wantIdentities(t *testing.T, w *Workspace, step string, want map[string]map[string]interface{}) {
	t.Helper()
	s := w.State()
	for addr, id := range want {
		r := s.Resources[addr]
		if !reflect.DeepEqual(r.Identity, id) || r.IdentitySchemaVersion == nil || *r.IdentitySchemaVersion != 0 {
			t.Errorf("%s: show -json: %s identity %v (version %v), want %v", step, addr, r.Identity, r.IdentitySchemaVersion, id)
		}
	}
	// OpenTofu has no command that lists identities alone.
	if cli.Name != "Terraform" {
		return
	}
	var listed map[string]map[string]interface{}
	if out := w.Must("state", "identities", "-json"); json.Unmarshal([]byte(out), &listed) != nil {
		t.Fatalf("%s: state identities -json printed %s", step, out)
	}
	if !reflect.DeepEqual(listed, want) {
		t.Errorf("%s: state identities -json:\n%v\nwant\n%v", step, listed, want)
	}
}

// wantIdentitySchemas fails the test unless `providers schema -json` shows
// for every type an identity schema at version 0 of exactly the attributes
// of its identity in want, each required for import and of the type its
// value has.
func wantIdentitySchemas(t *testing.T, w *Workspace, want map[string]map[string]interface{}) {
	t.Helper()
	var doc struct {
		Providers map[string]struct {
			Identities map[string]struct {
				Version    int `json:"version"`
				Attributes map[string]struct {
					Type     string `json:"type"`
					Required bool   `json:"required_for_import"`
					Optional bool   `json:"optional_for_import"`
				} `json:"attributes"`
			} `json:"resource_identity_schemas"`
		} `json:"provider_schemas"`
	}
	out := w.Must("providers", "schema", "-json")
	if err := json.Unmarshal([]byte(out), &doc); err != nil || len(doc.Providers) != 1 {
		t.Fatalf("providers schema -json: %v\n%s", err, out)
	}
	for _, p := range doc.Providers {
		for addr, id := range want {
			typ, _, _ := strings.Cut(addr, ".")
			s, ok := p.Identities[typ]
			got := map[string]string{}
			for name, a := range s.Attributes {
				if a.Required && !a.Optional {
					got[name] = a.Type
				}
			}
			wantTypes := map[string]string{}
			for name, v := range id {
				wantTypes[name] = "string"
				if _, num := v.(float64); num {
					wantTypes[name] = "number"
				}
			}
			if !ok || s.Version != 0 || len(got) != len(s.Attributes) || !reflect.DeepEqual(got, wantTypes) {
				t.Errorf("identity schema of %s: %+v, want version 0, %v required for import", typ, s, wantTypes)
			}
		}
	}
}

// Every type imported with import blocks by identity, beside the example's
// own configuration, plans exactly as the same blocks by ID: the same
// actions on the same attributes with the same values (the updates the
// import notes name), each import recorded under the identity that names
// the object. Applied, either state shows those identities and the next
// plan is clean.
func TestImportEveryTypeByIdentity(t *testing.T) {
	t.Parallel()
	a := NewWorkspace(t)
	if !Has(t, ResourceIdentities) {
		refusesIdentityImport(a)
		return
	}
	a.Copy("examples/complete")
	a.Must("init")
	a.Must("apply", "-auto-approve")
	want := identities(t, a.State())
	wantIdentitySchemas(t, a, want)
	wantIdentities(t, a, "created", want)
	ids := map[string]string{}
	for addr, id := range want {
		var parts []string
		for _, n := range []string{"site_id", "rule_id", "dc_id", "whitelist_id", "server_id"} {
			if v, ok := id[n]; ok {
				parts = append(parts, part(v))
			}
		}
		ids[addr] = strings.Join(parts, "/")
	}

	plans := map[string]*Plan{}
	dirs := map[string]*Workspace{}
	for _, form := range []string{"id", "identity"} {
		w := a.Another()
		w.Copy("examples/complete")
		cfg := ""
		for addr, id := range want {
			arg := fmt.Sprintf("%q", ids[addr])
			if form == "identity" {
				arg = identityHCL(id)
			}
			cfg += fmt.Sprintf("\nimport {\n  to = %s\n  %s = %s\n}\n", addr, form, arg)
		}
		w.Write("imports.tf", cfg)
		w.Must("init")
		plans[form], dirs[form] = w.SavedPlan("import.tfplan"), w
	}
	byID := map[string]Change{}
	for _, c := range plans["id"].Changes {
		byID[c.Address] = c
	}
	imported := 0
	for _, c := range plans["identity"].Changes {
		o := byID[c.Address]
		if c.Action() != o.Action() || !reflect.DeepEqual(c.Changed(), o.Changed()) || !jsonEqual(c.Change.After, o.Change.After) {
			t.Errorf("%s by identity: %s of %q, by ID: %s of %q", c.Address, c.Action(), c.Changed(), o.Action(), o.Changed())
		}
		if c.Change.Importing == nil || !reflect.DeepEqual(c.Change.Importing.Identity, want[c.Address]) {
			t.Errorf("%s: importing %+v, want identity %v", c.Address, c.Change.Importing, want[c.Address])
		} else {
			imported++
		}
	}
	if imported != len(want) {
		t.Errorf("%d of %d objects imported by identity", imported, len(want))
	}

	for form, w := range dirs {
		w.Must("apply", "import.tfplan")
		wantIdentities(t, w, "imported by "+form, want)
		if r := w.Run("plan", "-detailed-exitcode"); r.Code != 0 {
			t.Errorf("after the import by %s:\n%s", form, r)
		}
	}
}

// A state without identities, as Terraform before 1.12 writes it (the
// Terraform on PATH when it is one, else the state this CLI wrote with the
// identities taken out, as a build without identities leaves it), gains
// every object's identity at the next refresh, and the plan after it is
// clean.
func TestOldStateGainsIdentities(t *testing.T) {
	t.Parallel()
	w := NewWorkspace(t)
	if !Has(t, ResourceIdentities) {
		refusesIdentityImport(w)
		return
	}
	w.Copy("examples/complete")
	// OpenTofu reads the provider from its own registry host, so a state
	// Terraform wrote names another provider there.
	old := ""
	if cli.Name == "Terraform" {
		old = oldTerraform()
	}
	if old != "" {
		t.Logf("the old state is made by %s", old)
		for _, args := range [][]string{{"init", "-no-color"}, {"apply", "-no-color", "-auto-approve"}} {
			if r := w.start(w.command(old, args...)).Wait(); r.Code != 0 {
				t.Fatal(r)
			}
		}
		w.Must("init")
	} else {
		t.Logf("the old state is the one %s writes, without identities", cli.Command)
		w.Must("init")
		w.Must("apply", "-auto-approve")
		w.Write("terraform.tfstate", withoutIdentities(t, w.Read("terraform.tfstate")))
	}
	for addr, r := range w.State().Resources {
		if r.Identity != nil {
			t.Fatalf("the old state holds an identity for %s: %v", addr, r.Identity)
		}
	}
	w.Must("apply", "-refresh-only", "-auto-approve")
	wantIdentities(t, w, "refreshed", identities(t, w.State()))
	if r := w.Run("plan", "-detailed-exitcode"); r.Code != 0 {
		t.Errorf("after the refresh:\n%s", r)
	}
}

// oldTerraform is the terraform on PATH when it is a release before
// identities ("" when there is none).
func oldTerraform() string {
	path, err := exec.LookPath("terraform")
	if err != nil {
		return ""
	}
	out, err := exec.Command(path, "version", "-json").Output()
	var v struct {
		Version string `json:"terraform_version"`
	}
	if err != nil || json.Unmarshal(out, &v) != nil || AtLeast(v.Version, 1, 12) || !AtLeast(v.Version, 1, 5) {
		return ""
	}
	return path
}

// withoutIdentities is a state file's text with every instance's identity
// removed and its identity version 0.
func withoutIdentities(t *testing.T, text string) string {
	t.Helper()
	var doc map[string]interface{}
	if err := json.Unmarshal([]byte(text), &doc); err != nil {
		t.Fatal(err)
	}
	resources, _ := doc["resources"].([]interface{})
	for _, r := range resources {
		instances, _ := r.(map[string]interface{})["instances"].([]interface{})
		for _, i := range instances {
			inst := i.(map[string]interface{})
			delete(inst, "identity")
			inst["identity_schema_version"] = 0
		}
	}
	b, err := json.MarshalIndent(doc, "", "  ")
	if err != nil {
		t.Fatal(err)
	}
	return string(b)
}

// refusesIdentityImport checks that a CLI without identities refuses an
// import block that names an object by its identity.
func refusesIdentityImport(w *Workspace) {
	w.t.Helper()
	w.Write("main.tf", providerHeader+`
import {
  to       = tessaro_site.s
  identity = { site_id = 1001 }
}

resource "tessaro_site" "s" {
  domain = "www.example.com"
}
`)
	w.Refuses(ResourceIdentities, "plan")
}
