package tfcli

import (
	"reflect"
	"testing"
)

// A moved block renames a resource in the state: the plan proposes nothing,
// and the apply calls nothing of the service beyond the reads.
func TestMovedBlockRenamesWithoutACall(t *testing.T) {
	t.Parallel()
	w := NewWorkspace(t)
	w.Write("main.tf", providerHeader+`
resource "tessaro_site" "old" {
  domain = "moved.example.com"
}
`)
	w.Must("init")
	w.Must("apply", "-auto-approve")
	id := w.State().Attr("tessaro_site.old", "id")

	w.Write("main.tf", providerHeader+`
resource "tessaro_site" "new" {
  domain = "moved.example.com"
}

moved {
  from = tessaro_site.old
  to   = tessaro_site.new
}
`)
	w.Emu.ClearRequests(t)
	plan := w.SavedPlan("moved.tfplan")
	c := plan.Change("tessaro_site.new")
	if c == nil || c.PreviousAddress != "tessaro_site.old" || c.Action() != "no-op" {
		t.Fatalf("plan: %+v", plan.Changes)
	}
	w.Must("apply", "moved.tfplan")
	if got := w.State().Addresses(); !reflect.DeepEqual(got, []string{"tessaro_site.new"}) ||
		w.State().Attr("tessaro_site.new", "id") != id {
		t.Errorf("state after the move: %q", got)
	}
	for _, op := range w.Emu.Ops(t) {
		if op != "sites/status" {
			t.Errorf("the move called %q", op)
		}
	}
}
