package tfdriver

// Terraform's own rules for what a provider returns (objchange in Terraform
// 1.x): how it proposes a new state, and how it judges plans and apply
// results. Only attributes are judged in depth; nested blocks are taken from
// the configuration and compared as whole values.

import (
	"fmt"
	"sort"

	"gen/tfplugin5"

	"github.com/zclconf/go-cty/cty"
)

// proposedNew merges config and prior as Terraform does before planning:
// computed attributes that config leaves null keep the prior value.
func proposedNew(b *Block, prior, config cty.Value) cty.Value {
	if config.IsNull() || !config.IsKnown() {
		return config
	}
	if prior.IsNull() || !prior.IsKnown() {
		prior = cty.NullVal(b.Type)
	}
	vals := map[string]cty.Value{}
	for name, a := range b.Attributes {
		cv := config.GetAttr(name)
		if a.Computed && cv.IsNull() {
			vals[name] = Get(prior, name)
		} else {
			vals[name] = cv
		}
	}
	for name := range b.Nested {
		vals[name] = config.GetAttr(name)
	}
	return cty.ObjectVal(vals)
}

// planProblems lists what makes planned an invalid plan for config and prior.
func planProblems(b *Block, prior, config, planned cty.Value) []string {
	switch {
	case planned.IsNull() && !config.IsNull():
		return []string{"planned for absence but config wants existence"}
	case config.IsNull() && !planned.IsNull():
		return []string{"planned for existence but config wants absence"}
	case planned.IsNull():
		return nil
	case !planned.IsKnown():
		return []string{"planned object is unknown"}
	}
	var errs []string
	for _, name := range b.Names() {
		a, isAttr := b.Attributes[name]
		pv, cv, plv := Get(prior, name), config.GetAttr(name), planned.GetAttr(name)
		if !isAttr {
			if !plv.IsKnown() {
				errs = append(errs, fmt.Sprintf(".%s: attribute representing nested block must not be unknown itself", name))
			}
			continue
		}
		if msg := plannedValueProblem(a, pv, cv, plv); msg != "" {
			errs = append(errs, "."+name+": "+msg)
		}
	}
	return errs
}

func plannedValueProblem(a *tfplugin5.Schema_Attribute, prior, config, planned cty.Value) string {
	if a.WriteOnly { // planned null whatever the configuration (writeOnlyDiags)
		return ""
	}
	if planned.RawEquals(config) {
		return ""
	}
	if planned.RawEquals(prior) && !prior.IsNull() && !config.IsNull() {
		return ""
	}
	switch {
	case a.Computed && !a.Optional:
		return ""
	case config.IsNull() && a.Computed:
		return ""
	case config.IsNull() && !planned.IsNull():
		if a.Sensitive {
			return "planned value for a non-computed attribute"
		}
		return fmt.Sprintf("planned value %s for a non-computed attribute", Show(planned))
	}
	if a.Sensitive {
		return "sensitive planned value does not match config value"
	}
	if prior.IsNull() {
		return fmt.Sprintf("planned value %s does not match config value %s", Show(planned), Show(config))
	}
	return fmt.Sprintf("planned value %s does not match config value %s nor prior value %s",
		Show(planned), Show(config), Show(prior))
}

// compatibilityProblems lists the values known in planned that actual does
// not keep (the apply-result and final-plan rules).
func compatibilityProblems(b *Block, planned, actual cty.Value) []string {
	if planned.IsNull() != actual.IsNull() {
		return []string{fmt.Sprintf("object was %s, but now %s", Show(planned), Show(actual))}
	}
	if planned.IsNull() || !planned.IsKnown() {
		return nil
	}
	var errs []string
	for _, name := range b.Names() {
		sensitive := false
		if a, ok := b.Attributes[name]; ok {
			sensitive = a.Sensitive
		}
		errs = append(errs, valueCompatibility("."+name, planned.GetAttr(name), actual.GetAttr(name), sensitive)...)
	}
	return errs
}

func valueCompatibility(path string, planned, actual cty.Value, sensitive bool) []string {
	if !planned.IsKnown() {
		return nil
	}
	if !actual.IsKnown() {
		return []string{path + ": was known, but now unknown"}
	}
	if planned.IsWhollyKnown() || planned.IsNull() || actual.IsNull() {
		if planned.IsNull() == actual.IsNull() && (planned.IsNull() || planned.Equals(actual).True()) {
			return nil
		}
		if sensitive {
			return []string{path + ": inconsistent values for sensitive attribute"}
		}
		return []string{fmt.Sprintf("%s: was %s, but now %s", path, Show(planned), Show(actual))}
	}
	ty := planned.Type()
	switch {
	case ty.IsListType() || ty.IsTupleType():
		if planned.LengthInt() != actual.LengthInt() {
			return []string{fmt.Sprintf("%s: length changed from %d to %d", path, planned.LengthInt(), actual.LengthInt())}
		}
		var errs []string
		for i := 0; i < planned.LengthInt(); i++ {
			k := cty.NumberIntVal(int64(i))
			errs = append(errs, valueCompatibility(fmt.Sprintf("%s[%d]", path, i), planned.Index(k), actual.Index(k), sensitive)...)
		}
		return errs
	case ty.IsObjectType() || ty.IsMapType():
		var errs []string
		var keys []string
		for it := planned.ElementIterator(); it.Next(); {
			k, _ := it.Element()
			keys = append(keys, k.AsString())
		}
		sort.Strings(keys)
		for _, k := range keys {
			kv := cty.StringVal(k)
			if ty.IsMapType() && !actual.HasIndex(kv).True() {
				errs = append(errs, fmt.Sprintf("%s[%q]: element was removed", path, k))
				continue
			}
			errs = append(errs, valueCompatibility(fmt.Sprintf("%s.%s", path, k), planned.Index(kv), actual.Index(kv), sensitive)...)
		}
		return errs
	}
	return nil // sets with unknown members: not compared
}

// ctyPath turns a protocol attribute path into a cty path.
func ctyPath(p *tfplugin5.AttributePath) cty.Path {
	var out cty.Path
	for _, step := range p.GetSteps() {
		switch x := step.Selector.(type) {
		case *tfplugin5.AttributePath_Step_AttributeName:
			out = out.GetAttr(x.AttributeName)
		case *tfplugin5.AttributePath_Step_ElementKeyString:
			out = out.Index(cty.StringVal(x.ElementKeyString))
		case *tfplugin5.AttributePath_Step_ElementKeyInt:
			out = out.Index(cty.NumberIntVal(x.ElementKeyInt))
		}
	}
	return out
}

// PathString writes a cty path as Terraform does (".domain").
func PathString(p cty.Path) string {
	s := ""
	for _, step := range p {
		switch x := step.(type) {
		case cty.GetAttrStep:
			s += "." + x.Name
		case cty.IndexStep:
			s += "[" + Show(x.Key) + "]"
		}
	}
	return s
}

// changedPaths keeps the requires_replace paths whose value differs between
// prior and planned (or is unknown in the plan); a path found in neither is
// Terraform's "non-existent attribute path" error.
func changedPaths(paths []cty.Path, prior, planned cty.Value) (changed []cty.Path, bad []string) {
	for _, p := range paths {
		pv, perr := p.Apply(prior)
		nv, nerr := p.Apply(planned)
		if perr != nil && nerr != nil {
			bad = append(bad, PathString(p))
			continue
		}
		if perr != nil {
			pv = cty.NullVal(nv.Type())
		}
		if nerr != nil {
			nv = cty.NullVal(pv.Type())
		}
		if eq := nv.Equals(pv); !eq.IsKnown() || eq.False() {
			changed = append(changed, p)
		}
	}
	return changed, bad
}

// writeOnlyDiags holds one error for each write-only attribute that is not
// null in a value the provider returned (a plan, a new or refreshed state,
// an import or an upgrade): Terraform 1.11 refuses it whatever
// legacy_type_system says. Nil when there is none.
func writeOnlyDiags(summary, typ string, b *Block, v cty.Value) Diags {
	if v.IsNull() || !v.IsKnown() {
		return nil
	}
	var diags Diags
	for _, name := range b.Names() {
		if a, ok := b.Attributes[name]; ok && a.WriteOnly && !v.GetAttr(name).IsNull() {
			diags = append(diags, errorDiag(summary,
				"The provider returned a value for the write-only attribute \"%s.%s\". Write-only attributes cannot be read back from the provider.",
				typ, name))
		}
	}
	return diags
}
