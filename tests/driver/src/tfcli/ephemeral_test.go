package tfcli

import (
	"os"
	"path/filepath"
	"strings"
	"testing"
)

// A provider block fed from an ephemeral variable: the apply works with the
// block's key (the environment's is wrong, and the block wins), and the key
// is neither in the saved plan nor in the state.
func TestEphemeralProviderKey(t *testing.T) {
	t.Parallel()
	w := NewWorkspace(t)
	w.Write("main.tf", `terraform {
  required_providers {
    tessaro = {
      source  = "tessaro/tessaro"
      version = "0.1.0"
    }
  }
}

variable "api_key" {
  type      = string
  sensitive = true
  ephemeral = true
}

provider "tessaro" {
  api_key = var.api_key
}

resource "tessaro_site" "s" {
  domain = "ephemeral.example.com"
}
`)
	w.Env = append(w.Env, "TESSARO_API_KEY=not-the-key", "TF_VAR_api_key="+APIKey)
	if !Has(t, EphemeralVariables) {
		w.Refuses(EphemeralVariables, "plan")
		return
	}
	w.Must("init")
	plan := w.SavedPlan("eph.tfplan")
	if got := plan.Pending(); len(got) != 1 || got[0] != "tessaro_site.s: create" {
		t.Fatalf("plan: %q", got)
	}
	w.Must("apply", "eph.tfplan")
	state, err := os.ReadFile(filepath.Join(w.Dir, "terraform.tfstate"))
	if err != nil {
		t.Fatal(err)
	}
	for what, text := range map[string]string{
		"the saved plan": w.PlanFileText("eph.tfplan"), "the plan's JSON": plan.Raw,
		"the state file": string(state), "the state's JSON": w.State().Raw,
	} {
		if strings.Contains(text, APIKey) {
			t.Errorf("%s holds the API key", what)
		}
	}
	if w.State().Attr("tessaro_site.s", "id") == "" {
		t.Error("no site in the state")
	}
}
