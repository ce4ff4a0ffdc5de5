package tfdriver

// Configurations of several resources, planned and applied as `terraform
// plan` and `terraform apply` do for them: one process per walk, the
// resources in dependency order, references to another resource's
// attributes taken from its planned object in the plan (unknown until
// known) and from its new object in the apply. The apply runs the destroy
// half of every delete and replacement first, dependents before what they
// depend on, then the creates and updates, each planned once more and
// checked against the saved plan.

import (
	"fmt"
	"strings"

	"github.com/zclconf/go-cty/cty"
	"github.com/zclconf/go-cty/cty/convert"
)

// Resource is one resource block of a configuration. A nil Config plans a
// delete (the block was removed while the object is still in the state).
type Resource struct {
	Addr   string
	Config Values
}

// ResourceRef is a configuration value taken from an attribute of another
// resource of the same configuration, converted to the referring
// attribute's type as Terraform converts it (a string ID into a number).
type ResourceRef struct{ Addr, Name string }

// Attr refers to the attribute name of the resource at addr.
func Attr(addr, name string) ResourceRef { return ResourceRef{addr, name} }

// Results are the outcomes of one command by address.
type Results map[string]*Result

// resolveRefs replaces the references to resources by the attributes of
// objs (unknown where the object or the attribute is not known yet).
func (w *Workspace) resolveRefs(addr string, cfg Values, objs map[string]cty.Value) Values {
	w.t.Helper()
	if cfg == nil {
		return nil
	}
	b := w.block(addr)
	out := Values{}
	for k, v := range cfg {
		if ref, ok := v.(ResourceRef); ok {
			v = Unknown
			if obj, ok := objs[ref.Addr]; ok && !obj.IsNull() && obj.IsKnown() {
				if a := obj.GetAttr(ref.Name); a.IsKnown() && !a.IsNull() {
					c, err := convert.Convert(a, b.Types[k])
					if err != nil {
						w.t.Fatalf("%s.%s = %s.%s: %v", addr, k, ref.Addr, ref.Name, err)
					}
					v = c
				}
			}
		}
		out[k] = v
	}
	return out
}

// checkOrder fails the test when a resource refers to one listed after it.
func (w *Workspace) checkOrder(resources []Resource) {
	w.t.Helper()
	seen := map[string]bool{}
	for _, r := range resources {
		for k, v := range r.Config {
			if ref, ok := v.(ResourceRef); ok && !seen[ref.Addr] {
				w.t.Fatalf("%s.%s refers to %s, which is not listed before it", r.Addr, k, ref.Addr)
			}
		}
		seen[r.Addr] = true
	}
}

// planAll is the validate walk and the plan walk of the configuration.
func (w *Workspace) planAll(resources []Resource) (map[string]*Change, Diags) {
	w.t.Helper()
	w.checkOrder(resources)
	p, diags := w.walk(true)
	for _, r := range resources {
		if diags.HasError() {
			break
		}
		if r.Config != nil {
			diags = append(diags, p.ValidateResource(typeOf(r.Addr), w.resolveRefs(r.Addr, r.Config, nil))...)
		}
	}
	p.Stop()
	if diags.HasError() {
		return nil, diags
	}
	p, d := w.walk(false)
	defer p.Stop()
	if diags = append(diags, d...); diags.HasError() {
		return nil, diags
	}
	changes := map[string]*Change{}
	planned := map[string]cty.Value{}
	for _, r := range resources {
		prior, d := w.refresh(p, r.Addr)
		if diags = append(diags, d...); diags.HasError() {
			return nil, diags
		}
		cfg := w.resolveRefs(r.Addr, r.Config, planned)
		if cfg != nil {
			if diags = append(diags, p.ValidateResource(typeOf(r.Addr), cfg)...); diags.HasError() {
				return nil, diags
			}
		}
		ch, d := p.Plan(typeOf(r.Addr), prior, cfg)
		if diags = append(diags, d...); diags.HasError() {
			return nil, diags
		}
		changes[r.Addr], planned[r.Addr] = ch, ch.Planned
	}
	return changes, diags
}

func (w *Workspace) results(resources []Resource, changes map[string]*Change, diags Diags) (Results, error) {
	out := Results{}
	for _, r := range resources {
		out[r.Addr], _ = w.result(changes[r.Addr], r.Addr, diags)
	}
	return out, diags.Err()
}

// PlanAll runs `terraform plan` for the configuration; each resource must be
// listed after those it refers to. Nothing is stored.
func (w *Workspace) PlanAll(resources []Resource) (Results, error) {
	changes, diags := w.planAll(resources)
	return w.results(resources, changes, diags)
}

// ApplyAll runs `terraform apply` for the configuration: the plan walk as
// PlanAll, then, unless nothing changes, the apply walk. It stops at the
// first error, as Terraform stops what depends on a failed step.
func (w *Workspace) ApplyAll(resources []Resource) (Results, error) {
	changes, diags := w.planAll(resources)
	if diags.HasError() {
		return w.results(resources, changes, diags)
	}
	pending := false
	for _, r := range resources {
		w.save(r.Addr, changes[r.Addr].Prior)
		pending = pending || changes[r.Addr].Action != NoOp
	}
	if !pending {
		return w.results(resources, changes, diags)
	}
	p, d := w.walk(false)
	defer p.Stop()
	if diags = append(diags, d...); diags.HasError() {
		return w.results(resources, changes, diags)
	}
	for i := len(resources) - 1; i >= 0; i-- {
		addr := resources[i].Addr
		if a := changes[addr].Action; a != Delete && a != Replace {
			continue
		}
		if diags = append(diags, w.destroyOne(p, addr)...); diags.HasError() {
			return w.results(resources, changes, diags)
		}
	}
	applied := map[string]cty.Value{}
	for _, r := range resources {
		ch := changes[r.Addr]
		if ch.Action == NoOp || ch.Action == Delete {
			applied[r.Addr] = w.State(r.Addr)
			continue
		}
		prior, d := w.current(p, r.Addr)
		if diags = append(diags, d...); !diags.HasError() {
			diags = append(diags, w.applyOne(p, r.Addr, ch, prior, w.resolveRefs(r.Addr, r.Config, applied))...)
		}
		if diags.HasError() {
			return w.results(resources, changes, diags)
		}
		applied[r.Addr] = w.State(r.Addr)
	}
	return w.results(resources, changes, diags)
}

// applyOne is the create or update of one instance in the apply walk, from
// prior (null once the destroy half of a replacement has run): planned
// again with the values known by now, checked against the saved plan,
// applied and stored.
func (w *Workspace) applyOne(p *Provider, addr string, saved *Change, prior Object, cfg Values) Diags {
	obj, diags := w.applyPlanned(p, addr, prior, saved, cfg)
	if obj.Value != cty.NilVal {
		w.save(addr, obj)
	}
	return diags
}

// String lists each address with its action, for failure messages.
func (rs Results) String() string {
	var parts []string
	for addr, r := range rs {
		parts = append(parts, fmt.Sprintf("%s: %s", addr, r.Action))
	}
	return strings.Join(parts, ", ")
}
