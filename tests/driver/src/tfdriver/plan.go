package tfdriver

// Planning and applying one resource instance as Terraform does.

import (
	"strings"

	"gen/tfplugin5"

	"github.com/zclconf/go-cty/cty"
)

// Change is the plan of one resource instance.
type Change struct {
	Type           string
	Action         Action
	Prior          Object
	Config         Values
	Planned        cty.Value
	PlannedPrivate []byte
	// PlannedIdentity: the identity the plan names the object by (null when
	// the type has none, or a create or replacement does not know it yet).
	PlannedIdentity cty.Value
	// RequiresReplace: the paths the plug-in named that really change.
	RequiresReplace []cty.Path
	// Tolerated: plan problems Terraform only logs, because the plug-in set
	// legacy_type_system.
	Tolerated []string
}

// Action is what Terraform plans to do with an instance.
type Action string

const (
	NoOp    Action = "no-op"
	Create  Action = "create"
	Update  Action = "update"
	Replace Action = "replace" // delete, then create
	Delete  Action = "delete"
)

// PlannedObject is what the plan will apply: the planned value with its
// private data and identity.
func (ch *Change) PlannedObject() Object {
	return Object{Value: ch.Planned, Private: ch.PlannedPrivate, Identity: ch.PlannedIdentity}
}

// planOnce is one PlanResourceChange with Terraform's validity checks; the
// planned identity is decoded (unknowns allowed: the caller judges them
// once the action is known).
func (p *Provider) planOnce(typ string, b *Block, prior Object, cfg cty.Value) (*tfplugin5.PlanResourceChange_Response, cty.Value, []string, Diags) {
	var proposed cty.Value
	if cfg.IsNull() {
		proposed = cty.NullVal(b.Type)
	} else {
		proposed = proposedNew(b, prior.Value, cfg)
	}
	c, cancel := ctx()
	defer cancel()
	resp, err := p.RPC.PlanResourceChange(c, &tfplugin5.PlanResourceChange_Request{
		TypeName:         typ,
		PriorState:       p.encode(prior.Value, b.Type),
		ProposedNewState: p.encode(proposed, b.Type),
		Config:           p.encode(cfg, b.Type),
		PriorPrivate:     prior.Private,
		PriorIdentity:    p.sendIdentity(b, prior.Identity),
	})
	if err != nil {
		return nil, cty.NilVal, nil, Diags{rpcFailed("PlanResourceChange", err)}
	}
	diags := fromProto(resp.Diagnostics)
	if diags.HasError() {
		return nil, cty.NilVal, nil, diags
	}
	planned, err := Decode(resp.PlannedState, b.Type)
	if err != nil {
		return nil, cty.NilVal, nil, append(diags, errorDiag("Provider produced invalid plan",
			"Provider planned an invalid value for %s: %v", typ, err))
	}
	if d := writeOnlyDiags("Provider produced invalid plan", typ, b, planned); d != nil {
		return nil, cty.NilVal, nil, append(diags, d...) // not excused by legacy_type_system
	}
	problems := planProblems(b, prior.Value, cfg, planned)
	if len(problems) > 0 && !resp.LegacyTypeSystem {
		return nil, cty.NilVal, nil, append(diags, errorDiag("Provider produced invalid plan",
			"Provider planned an invalid value for %s:\n  - %s", typ, strings.Join(problems, "\n  - ")))
	}
	if len(problems) > 0 {
		p.logf("[WARN] Provider produced an invalid plan for %s, but we are tolerating it because it is using the legacy plugin SDK.\n  - %s",
			typ, strings.Join(problems, "\n  - "))
	}
	return resp, planned, problems, diags
}

// plannedIdentity checks the identity of a plan once its action is known:
// a create or replacement may name none yet; an update or a no-op names the
// identity the object already has.
func plannedIdentity(typ string, b *Block, resp *tfplugin5.PlanResourceChange_Response, ch *Change) (cty.Value, Diags) {
	rule := identityRequired
	if ch.Action == Create || ch.Action == Replace {
		rule = identityOptional
	}
	id, diags := answerIdentity("PlanResourceChange", typ, b, resp.PlannedIdentity, ch.Planned, rule)
	if !diags.HasError() && (ch.Action == Update || ch.Action == NoOp) {
		diags = sameIdentity("plan", typ, ch.Prior.Identity, id)
	}
	return id, diags
}

// Plan plans one instance as Terraform does: proposed new state, one
// PlanResourceChange, the requires_replace paths that really change, and for
// a replacement a second PlanResourceChange with a null prior. A tainted
// prior is planned as a create and shown as a replacement; a nil cfg plans
// a delete.
func (p *Provider) Plan(typ string, prior Object, cfg Values) (*Change, Diags) {
	b, diags := p.resource(typ)
	if diags.HasError() {
		return nil, diags
	}
	if prior.Value == cty.NilVal {
		prior.Value = cty.NullVal(b.Type)
	}
	ch := &Change{Type: typ, Prior: prior, Config: cfg}
	if cfg == nil {
		ch.Action, ch.Planned = Delete, cty.NullVal(b.Type)
		if prior.Value.IsNull() {
			ch.Action = NoOp
		} else if p.schema.PlanDestroy {
			resp, planned, _, d := p.planOnce(typ, b, prior, cty.NullVal(b.Type))
			if diags = append(diags, d...); diags.HasError() {
				return nil, diags
			}
			if !planned.IsNull() {
				return nil, append(diags, errorDiag("Provider produced invalid plan",
					"Provider planned a non-null destroy for %s", typ))
			}
			// A destroy may name the object by another identity, but a known one.
			if ch.PlannedIdentity, d = answerIdentity("PlanResourceChange", typ, b, resp.PlannedIdentity, cty.NullVal(b.Type), identityRequired); d.HasError() {
				return nil, append(diags, d...)
			}
		}
		return ch, diags
	}
	config := p.value(b, cfg)
	planPrior := prior
	if prior.Tainted {
		planPrior = Object{Value: cty.NullVal(b.Type)}
	}
	resp, planned, tolerated, d := p.planOnce(typ, b, planPrior, config)
	if diags = append(diags, d...); diags.HasError() {
		return nil, diags
	}
	ch.Planned, ch.PlannedPrivate, ch.Tolerated = planned, resp.PlannedPrivate, tolerated
	var paths []cty.Path
	for _, rp := range resp.RequiresReplace {
		paths = append(paths, ctyPath(rp))
	}
	if !planPrior.Value.IsNull() {
		changed, bad := changedPaths(paths, planPrior.Value, planned)
		if len(bad) > 0 {
			return nil, append(diags, errorDiag("Provider produced invalid plan",
				"Provider has indicated \"requires replacement\" on %s for a non-existent attribute path %s.",
				typ, strings.Join(bad, ", ")))
		}
		ch.RequiresReplace = changed
	}
	eq := planned.Equals(planPrior.Value)
	switch {
	case prior.Tainted:
		ch.Action = Replace
	case planPrior.Value.IsNull():
		ch.Action = Create
	case eq.IsKnown() && eq.True():
		ch.Action = NoOp
	case len(ch.RequiresReplace) > 0:
		ch.Action = Replace
	default:
		ch.Action = Update
	}
	if ch.PlannedIdentity, d = plannedIdentity(typ, b, resp, ch); d.HasError() {
		return nil, append(diags, d...)
	}
	if ch.Action == Replace && !prior.Tainted {
		// Planned again as a create; the first plan's identity stands in for
		// the prior one (Terraform's rule; OpenTofu sends none), which may
		// differ.
		resp, planned, tolerated, d := p.planOnce(typ, b, Object{Value: cty.NullVal(b.Type), Private: resp.PlannedPrivate, Identity: ch.PlannedIdentity}, config)
		if d.HasError() {
			return nil, append(diags, d...)
		}
		ch.Planned, ch.PlannedPrivate = planned, resp.PlannedPrivate
		ch.Tolerated = append(ch.Tolerated, tolerated...)
		if ch.PlannedIdentity, d = answerIdentity("PlanResourceChange", typ, b, resp.PlannedIdentity, planned, identityOptional); d.HasError() {
			return nil, append(diags, d...)
		}
	}
	return ch, diags
}

// ApplyResourceChange applies one change (a null planned Value: delete;
// see Change.PlannedObject) and checks the result as Terraform does; the
// new identity must be the planned one, where that is known. On an error
// the returned object is what Terraform records: the plug-in's new state
// and identity when it sent a state, else prior.
func (p *Provider) ApplyResourceChange(typ string, prior, plannedObj Object, cfg Values) (Object, Diags) {
	b, diags := p.resource(typ)
	if diags.HasError() {
		return prior, diags
	}
	planned, plannedPrivate := plannedObj.Value, plannedObj.Private
	if planned == cty.NilVal {
		planned = cty.NullVal(b.Type)
	}
	if prior.Value == cty.NilVal {
		prior.Value = cty.NullVal(b.Type)
	}
	config := cty.NullVal(b.Type)
	if !planned.IsNull() {
		config = p.value(b, cfg)
	}
	c, cancel := ctx()
	defer cancel()
	resp, err := p.RPC.ApplyResourceChange(c, &tfplugin5.ApplyResourceChange_Request{
		TypeName:        typ,
		PriorState:      p.encode(prior.Value, b.Type),
		PlannedState:    p.encode(planned, b.Type),
		Config:          p.encode(config, b.Type),
		PlannedPrivate:  plannedPrivate,
		PlannedIdentity: p.sendIdentity(b, plannedObj.Identity),
	})
	if err != nil {
		return prior, append(diags, rpcFailed("ApplyResourceChange", err))
	}
	diags = append(diags, fromProto(resp.Diagnostics)...)
	newVal, err := Decode(resp.NewState, b.Type)
	if err != nil {
		return prior, append(diags, errorDiag("Provider produced invalid object",
			"Provider produced an invalid value after apply for %s: %v", typ, err))
	}
	if d := writeOnlyDiags("Provider produced invalid object", typ, b, newVal); d != nil {
		return prior, append(diags, d...)
	}
	if !newVal.IsWhollyKnown() {
		diags = append(diags, errorDiag("Provider returned invalid result object after apply",
			"After the apply operation, the provider still indicated an unknown value for %s. All values must be known after apply.", typ))
		newVal = unknownAsNull(newVal)
	}
	switch {
	case planned.IsNull() && !newVal.IsNull():
		diags = append(diags, errorDiag("Provider returned invalid result object after apply",
			"After applying a destroy plan, the provider left %s non-null.", typ))
	case !planned.IsNull() && newVal.IsNull() && !diags.HasError():
		diags = append(diags, errorDiag("Provider produced null object",
			"Provider produced a null object for %s after apply.", typ))
	case !diags.HasError():
		if problems := compatibilityProblems(b, planned, newVal); len(problems) > 0 {
			if !resp.LegacyTypeSystem {
				diags = append(diags, errorDiag("Provider produced inconsistent result after apply",
					"When applying changes to %s, the provider produced an unexpected new value:\n  - %s",
					typ, strings.Join(problems, "\n  - ")))
			} else {
				p.logf("[WARN] Provider produced an unexpected new value for %s, but we are tolerating it because it is using the legacy plugin SDK.\n  - %s",
					typ, strings.Join(problems, "\n  - "))
			}
		}
	}
	if diags.HasError() && resp.NewState == nil {
		return prior, diags
	}
	id, d := answerIdentity("ApplyResourceChange", typ, b, resp.NewIdentity, newVal, identityRequired)
	d = append(d, sameIdentity("apply", typ, plannedObj.Identity, id)...)
	diags = append(diags, d...)
	return Object{Value: newVal, Private: resp.Private, Identity: id}, diags
}

func unknownAsNull(v cty.Value) cty.Value {
	out, _ := cty.Transform(v, func(_ cty.Path, v cty.Value) (cty.Value, error) {
		if !v.IsKnown() {
			return cty.NullVal(v.Type()), nil
		}
		return v, nil
	})
	return out
}
