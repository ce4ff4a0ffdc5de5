package tfdriver

// Resource identities (Terraform 1.12 and later): what Terraform sends of a
// stored identity and how it judges the identity beside every returned
// state, plus what Terraform leaves to the provider and the driver
// enforces: an identity beside every state, none with unknowns, and one
// identity for an object's whole life.

import (
	"sort"
	"strings"

	"gen/tfplugin5"

	"github.com/zclconf/go-cty/cty"
	ctyjson "github.com/zclconf/go-cty/cty/json"
	ctymsgpack "github.com/zclconf/go-cty/cty/msgpack"
)

// sendIdentity is the identity field of a request: nil when there is none
// to send (no identity stored, or a type without identity), as Terraform
// leaves the field unset then.
func (p *Provider) sendIdentity(b *Block, id cty.Value) *tfplugin5.ResourceIdentityData {
	if b.Identity == nil || id == cty.NilVal || id.IsNull() {
		return nil
	}
	mp, err := ctymsgpack.Marshal(id, b.Identity.Type)
	if err != nil {
		p.fatalf("encoding identity %s: %v", Show(id), err)
	}
	return &tfplugin5.ResourceIdentityData{IdentityData: &tfplugin5.DynamicValue{Msgpack: mp}}
}

// identityRule says whether an answer must carry an identity.
type identityRule int

const (
	identityRequired identityRule = iota // read, apply, import, the plan of an update or no-op
	identityOptional                     // the plan of a create or replacement
)

// answerIdentity decodes and checks the identity of an answer whose state
// is state, as Terraform does: an identity for a type without identity
// schema is an error, one that does not decode or conform to the schema is
// invalid, one with unknowns is invalid outside the plan of a create or
// replacement. Two more rules are the provider's own, which Terraform
// leaves unchecked. A non-null state of a type with an identity schema
// comes with its identity (where rule requires one), since Terraform takes
// the answer's identity as the new stored one and erases it when the answer
// has none. And no identity holds unknowns, not even a create's plan:
// OpenTofu 1.12 writes the planned identity into its state, which cannot
// hold one, and fails the plan; Terraform takes it but cannot show the
// saved plan (`show -json`). The identity comes back null when there is
// none.
func answerIdentity(rpc, typ string, b *Block, data *tfplugin5.ResourceIdentityData, state cty.Value, rule identityRule) (cty.Value, Diags) {
	none := cty.NullVal(cty.DynamicPseudoType)
	if b.Identity != nil {
		none = cty.NullVal(b.Identity.Type)
	}
	if data == nil || data.IdentityData == nil {
		if rule == identityRequired && b.Identity != nil && state != cty.NilVal && !state.IsNull() {
			return none, Diags{errorDiag("Provider produced no identity",
				"The %s answer for %s carries a state but no identity; Terraform would erase the stored identity.", rpc, typ)}
		}
		return none, nil
	}
	if b.Identity == nil {
		return none, Diags{errorDiag("Unknown identity type",
			"The %s answer carries an identity for %q, which has no identity schema.", rpc, typ)}
	}
	id, err := Decode(data.IdentityData, b.Identity.Type)
	if err != nil {
		return none, Diags{errorDiag("Provider produced an identity that doesn't match the schema",
			"The %s answer for %s holds an identity that doesn't match the identity schema: %v.", rpc, typ, err)}
	}
	if !id.IsWhollyKnown() {
		what := "Terraform refuses it"
		if rule == identityOptional {
			what = "OpenTofu 1.12 cannot store it, Terraform cannot show the plan"
		}
		return none, Diags{errorDiag("Provider produced invalid identity",
			"The %s answer returned an identity with unknown values for %s (%s): %s.", rpc, typ, what, Show(id))}
	}
	if id.IsNull() && rule == identityRequired && state != cty.NilVal && !state.IsNull() {
		return none, Diags{errorDiag("Provider produced no identity",
			"The %s answer for %s carries a state but a null identity.", rpc, typ)}
	}
	return id, nil
}

// sameIdentity is the provider's duty Terraform does not check: the identity
// an object had before (unknown parts aside) is the one it has after. Nil
// when either is null.
func sameIdentity(step, typ string, before, after cty.Value) Diags {
	if before == cty.NilVal || after == cty.NilVal || before.IsNull() || after.IsNull() {
		return nil
	}
	var problems []string
	for _, name := range sortedKeys(before.Type().AttributeTypes()) {
		problems = append(problems, valueCompatibility("."+name, before.GetAttr(name), after.GetAttr(name), false)...)
	}
	if len(problems) == 0 {
		return nil
	}
	return Diags{errorDiag("Provider produced different identity",
		"The %s of %s changed the object's identity from %s to %s:\n  - %s", step, typ, Show(before), Show(after),
		strings.Join(problems, "\n  - "))}
}

// setParts is an identity sent for import with the parts left out (the
// optional ones, which the provider fills in) unknown: only the parts the
// user set must come back as they were.
func setParts(id cty.Value) cty.Value {
	if id.IsNull() || !id.IsKnown() {
		return id
	}
	parts := map[string]cty.Value{}
	for name, ty := range id.Type().AttributeTypes() {
		if parts[name] = id.GetAttr(name); parts[name].IsNull() {
			parts[name] = cty.UnknownVal(ty)
		}
	}
	return cty.ObjectVal(parts)
}

// UpgradeResourceIdentity turns a stored identity (JSON, at version) into a
// value of the current identity type; raw is what the state file holds,
// empty when no identity is stored (Terraform calls even then). A null
// value comes back when the plug-in answers none.
func (p *Provider) UpgradeResourceIdentity(typ string, version int64, raw []byte) (cty.Value, Diags) {
	b, diags := p.resource(typ)
	if diags.HasError() {
		return cty.NilVal, diags
	}
	if b.Identity == nil {
		return cty.NilVal, append(diags, errorDiag("Unknown resource identity type",
			"unknown resource identity type %q", typ))
	}
	c, cancel := ctx()
	defer cancel()
	resp, err := p.RPC.UpgradeResourceIdentity(c, &tfplugin5.UpgradeResourceIdentity_Request{
		TypeName:    typ,
		Version:     version,
		RawIdentity: &tfplugin5.RawState{Json: raw},
	})
	if err != nil {
		return cty.NilVal, append(diags, rpcFailed("UpgradeResourceIdentity", err))
	}
	if diags = append(diags, fromProto(resp.Diagnostics)...); diags.HasError() {
		return cty.NilVal, diags
	}
	id := cty.NullVal(b.Identity.Type)
	if resp.UpgradedIdentity != nil {
		if id, err = Decode(resp.UpgradedIdentity.IdentityData, b.Identity.Type); err != nil {
			return cty.NilVal, append(diags, errorDiag("Invalid resource identity upgrade",
				"The provider upgraded the identity for %s from a previous version, but produced an invalid result: %v.", typ, err))
		}
	}
	if !id.IsWhollyKnown() {
		return cty.NilVal, append(diags, errorDiag("Invalid resource identity upgrade",
			"The provider upgraded the identity for %s from a previous version, but produced an invalid result: The returned state contains unknown values.", typ))
	}
	return id, diags
}

// storedIdentity is the identity step of reading a stored object, after
// UpgradeResourceState: a newer identity version than the plug-in's is an
// error, an older one goes through UpgradeResourceIdentity (also when no
// identity is stored), the same one is decoded as it is. A stored identity
// of a type that lost its identity schema is dropped.
func (p *Provider) storedIdentity(typ string, b *Block, s Stored) (cty.Value, Diags) {
	if b.Identity == nil {
		return cty.NullVal(cty.DynamicPseudoType), nil
	}
	switch {
	case s.IdentityVersion > b.Identity.Version:
		return cty.NilVal, Diags{errorDiag("Resource instance managed by newer provider version",
			"The current state of %s was created by a newer provider version than is currently selected. Upgrade the provider to work with this state.", typ)}
	case s.IdentityVersion < b.Identity.Version:
		return p.UpgradeResourceIdentity(typ, s.IdentityVersion, s.Identity)
	case len(s.Identity) == 0:
		return cty.NullVal(b.Identity.Type), nil
	}
	id, err := ctyjson.Unmarshal(s.Identity, b.Identity.Type)
	if err != nil {
		return cty.NilVal, Diags{errorDiag("Invalid stored identity",
			"failed to decode identity of %s: %v; a provider must not change the identity schema without updating the identity schema version", typ, err)}
	}
	return id, nil
}

// identityConfig is an import block's identity argument evaluated as
// Terraform evaluates it: against the identity type in which the
// attributes optional for import are optional and the others required; it
// must be wholly known. A name the identity lacks fails the test.
func (p *Provider) identityConfig(typ string, b *Block, vals Values) (cty.Value, Diags) {
	if b.Identity == nil {
		return cty.NilVal, Diags{errorDiag("Invalid import identity argument",
			"The resource type %q has no identity schema.", typ)}
	}
	id, err := ToCty(map[string]interface{}(vals), b.Identity.Type)
	if err != nil {
		p.fatalf("identity does not fit the identity schema of %s: %v", typ, err)
	}
	if vals == nil {
		return cty.NilVal, Diags{errorDiag("Invalid import identity argument", "The import identity cannot be null.")}
	}
	var diags Diags
	for _, name := range sortedKeys(b.Identity.Attributes) {
		if b.Identity.Attributes[name].RequiredForImport && id.GetAttr(name).IsNull() {
			diags = append(diags, errorDiag("Incorrect attribute value type",
				"Inappropriate value for attribute \"identity\": attribute %q is required.", name))
		}
	}
	if !id.IsWhollyKnown() {
		diags = append(diags, errorDiag("Invalid import identity argument",
			`The import block "identity" argument depends on resource attributes that cannot be determined until apply, so Terraform cannot plan to import this resource.`))
	}
	return id, diags
}

func sortedKeys[V any](m map[string]V) []string {
	var keys []string
	for k := range m {
		keys = append(keys, k)
	}
	sort.Strings(keys)
	return keys
}
