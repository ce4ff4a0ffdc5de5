package tfcli

import (
	"strings"
	"testing"
)

// What the provider offers none of (ephemeral resources, actions,
// functions, moves across resource types): a configuration that asks for
// one is refused by the CLI with its own error naming what is missing, from
// the schema and capabilities the plug-in returned; no command crashes. A
// CLI that lacks the feature itself refuses the block as it refuses any
// unknown one.
func TestWhatTheProviderLacksIsRefusedByName(t *testing.T) {
	t.Parallel()
	cases := []struct {
		feature Feature
		applied string // applied first, when not empty
		config  string
		want    map[string]string // by CLI name: a line of the error
	}{
		{EphemeralResources, "", `
ephemeral "tessaro_site" "s" {
  domain = "www.example.com"
}
`, map[string]string{
			"Terraform": `The provider tessaro/tessaro does not support ephemeral resource`,
			"OpenTofu":  `The provider tessaro/tessaro does not support ephemeral resource`,
		}},
		{Actions, "", `
action "tessaro_site" "s" {}
`, map[string]string{
			"Terraform": `does not have an action schema for tessaro_site`,
		}},
		// OpenTofu asks a plug-in for the functions it adds once configured
		// (GetFunctions): this one has none, so the name is unknown.
		{ProviderFunctions, "", `
output "x" {
  value = provider::tessaro::lookup("www.example.com")
}
`, map[string]string{
			"Terraform": `There is no function named "provider::tessaro::lookup"`,
			"OpenTofu":  `Function "provider::tessaro::lookup" was not registered by provider`,
		}},
		// Terraform reads the plug-in's capabilities and refuses the move
		// itself; OpenTofu asks the plug-in (MoveResourceState), which
		// refuses it.
		{MovesAcrossTypes, `
resource "tessaro_site" "s" {
  domain = "www.example.com"
}
`, `
resource "tessaro_vorn_rule" "r" {
  site_id = "1"
  name    = "r"
  action  = "RULE_ACTION_BLOCK"
  filter  = "true"
}

moved {
  from = tessaro_site.s
  to   = tessaro_vorn_rule.r
}
`, map[string]string{
			"Terraform": `does not support moved operations across resource types and providers`,
			"OpenTofu":  `The tessaro_vorn_rule resource type cannot take the state of a tessaro_site`,
		}},
	}
	for _, c := range cases {
		c := c
		t.Run(c.feature.What, func(t *testing.T) {
			t.Parallel()
			w := NewWorkspace(t)
			if c.applied != "" {
				w.Write("main.tf", providerHeader+c.applied)
				w.Must("init")
				w.Must("apply", "-auto-approve")
			}
			w.Write("main.tf", providerHeader+c.config)
			if !Has(t, c.feature) {
				w.Refuses(c.feature, "plan")
				return
			}
			w.Must("init")
			r := w.Run("plan")
			out := r.Stdout + r.Stderr
			if r.Code == 0 || !strings.Contains(strings.Join(strings.Fields(out), " "), c.want[cli.Name]) {
				t.Errorf("want an error with %q:\n%s", c.want[cli.Name], r)
			}
			if strings.Contains(out, "panic:") || strings.Contains(out, "crashed") {
				t.Errorf("a crash:\n%s", r)
			}
		})
	}
}
