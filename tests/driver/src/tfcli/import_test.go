package tfcli

import (
	"fmt"
	"reflect"
	"regexp"
	"sort"
	"strings"
	"testing"
)

// setInBlock sets attr in the resource block addr ("type.name") of a
// generated configuration, whose line for it reads "attr = null".
func setInBlock(t *testing.T, text, addr, attr, value string) string {
	t.Helper()
	typ, name, _ := strings.Cut(addr, ".")
	block := regexp.MustCompile(`(?s)resource "` + typ + `" "` + name + `" \{.*?\n\}`)
	line := regexp.MustCompile(`(?m)^(\s*` + attr + `\s*=\s*)null.*$`)
	found := false
	text = block.ReplaceAllStringFunc(text, func(b string) string {
		found = line.MatchString(b)
		return line.ReplaceAllString(b, "${1}"+value)
	})
	if !found {
		t.Fatalf("no %s = null in %s of:\n%s", attr, addr, text)
	}
	return text
}

// Every resource type, imported with an import block into a second working
// directory, with its configuration generated: with what the import notes
// say the read cannot fill written in, the plan changes only what they
// name, and after that apply it plans nothing.
func TestImportEveryResourceType(t *testing.T) {
	t.Parallel()
	a := NewWorkspace(t)
	a.Copy("examples/complete")
	a.Must("init")
	a.Must("apply", "-auto-approve")
	s := a.State()
	site := s.Attr("tessaro_site.example", "id")
	dc := s.Attr("tessaro_data_center.primary", "id")
	ids := map[string]string{
		"tessaro_site.example":                        site,
		"tessaro_acl_security_rule.blocked_countries": site + "/api.acl.blacklisted_countries",
		"tessaro_waf_security_rule.sql_injection":     site + "/api.threats.sql_injection",
		"tessaro_security_rule_exception.office":      site + "/api.acl.blacklisted_countries/" + s.Attr("tessaro_security_rule_exception.office", "id"),
		"tessaro_vorn_rule.block_login":               site + "/" + s.Attr("tessaro_vorn_rule.block_login", "id"),
		"tessaro_data_center.primary":                 site + "/" + dc,
		"tessaro_data_center_server.second":           site + "/" + dc + "/" + s.Attr("tessaro_data_center_server.second", "id"),
		"tessaro_custom_certificate.example":          site,
	}
	if len(s.Resources) != len(ids) {
		t.Fatalf("the example holds %q; the test imports each of its eight types once", s.Addresses())
	}

	b := a.Another()
	cfg := providerHeader
	for _, addr := range s.Addresses() {
		cfg += fmt.Sprintf("\nimport {\n  to = %s\n  id = %q\n}\n", addr, ids[addr])
	}
	b.Write("imports.tf", cfg)
	for _, f := range []string{"example.crt", "example.key"} {
		b.Write(f, a.Read(f))
	}
	b.Must("init")
	// The certificate's required certificate comes back null, which
	// validation refuses: the plan fails, but the configuration is written.
	r := b.Run("plan", "-generate-config-out=generated.tf")
	if r.Code == 0 || !strings.Contains(r.Stderr, `The argument "certificate" is required`) {
		t.Fatalf("the generating plan should stop at the certificate's null certificate:\n%s", r)
	}
	gen := b.Read("generated.tf")
	// A default data center reads back as configured: not a standby. From
	// Terraform 1.14 on the provider writes the configuration itself and
	// leaves out what equals an unset argument; before, Terraform copies the
	// state.
	standby, content := regexp.MustCompile(`is_standby\s*= "false"`), regexp.MustCompile(`is_content\s*= "false"`)
	if Supports(ProviderGeneratedConfig) {
		dc := regexp.MustCompile(`(?s)resource "tessaro_data_center" "primary" \{.*?\n\}`).FindString(gen)
		if !regexp.MustCompile(`is_standby\s*= null`).MatchString(dc) ||
			!regexp.MustCompile(`is_content\s*= null`).MatchString(dc) {
			t.Errorf("generated data center writes out what equals an unset argument:\n%s", gen)
		}
	} else if !standby.MatchString(gen) || !content.MatchString(gen) {
		t.Errorf("generated data center:\n%s", gen)
	}

	// What the import notes name, written in as the example has it.
	for _, set := range []struct{ addr, attr, value string }{
		{"tessaro_site.example", "acceleration_level", `"standard"`},
		{"tessaro_security_rule_exception.office", "ips", `"192.0.2.20"`},
		{"tessaro_custom_certificate.example", "certificate", `file("example.crt")`},
		{"tessaro_custom_certificate.example", "private_key", `file("example.key")`},
		{"tessaro_custom_certificate.example", "passphrase", `""`},
	} {
		gen = setInBlock(t, gen, set.addr, set.attr, set.value)
	}
	b.Write("generated.tf", gen)
	plan := b.SavedPlan("import.tfplan")
	// The certificate is uploaded again, as the notes say: in place.
	type change struct {
		action  string
		changed []string
	}
	want := map[string]change{
		"tessaro_site.example":                   {"update", []string{"acceleration_level"}},
		"tessaro_security_rule_exception.office": {"update", []string{"ips"}},
		"tessaro_custom_certificate.example":     {"update", []string{"certificate", "passphrase", "private_key"}},
	}
	var imported []string
	for _, c := range plan.Changes {
		if c.Change.Importing != nil {
			imported = append(imported, c.Address)
		}
		w, named := want[c.Address]
		if !named {
			w.action = "no-op"
		}
		if c.Action() != w.action || named && !reflect.DeepEqual(c.Changed(), w.changed) {
			t.Errorf("%s: %s of %q, want %s of %q", c.Address, c.Action(), c.Changed(), w.action, w.changed)
		}
	}
	sort.Strings(imported)
	if !reflect.DeepEqual(imported, s.Addresses()) {
		t.Errorf("imported %q, want %q", imported, s.Addresses())
	}

	b.Must("apply", "import.tfplan")
	if r := b.Run("plan", "-detailed-exitcode"); r.Code != 0 {
		t.Errorf("after adopting the import:\n%s", r)
	}
}
