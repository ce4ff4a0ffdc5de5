package tfdriver

// List resources (terraform query) and GenerateResourceConfig, as Terraform
// 1.14 and later call them.

import (
	"context"
	"errors"
	"io"

	"gen/tfplugin5"

	"github.com/zclconf/go-cty/cty"
)

// Listed is one result of a listing as Terraform keeps it: display name,
// identity, and the resource object when it was asked for (else null).
type Listed struct {
	DisplayName string
	Identity    cty.Value
	Object      cty.Value
}

// list is the config block of a list type, or an error diagnostic as
// Terraform's validation gives it for an undeclared one.
func (p *Provider) list(typ string) (*Block, Diags) {
	s, diags := p.GetSchema()
	if diags.HasError() {
		return nil, diags
	}
	b, ok := s.Lists[typ]
	if !ok {
		return nil, append(diags, errorDiag("Invalid list resource",
			"The provider does not support list resource %q.", typ))
	}
	return b, diags
}

// ValidateListResourceConfig validates a list block's `config` (cfg nil:
// the block has none, sent as an object of nulls as Terraform sends it).
func (p *Provider) ValidateListResourceConfig(typ string, cfg Values) Diags {
	b, diags := p.list(typ)
	if diags.HasError() {
		return diags
	}
	c, cancel := ctx()
	defer cancel()
	resp, err := p.RPC.ValidateListResourceConfig(c, &tfplugin5.ValidateListResourceConfig_Request{
		TypeName: typ, Config: p.encode(p.listConfig(b, cfg), b.Type)})
	if err != nil {
		return append(diags, rpcFailed("ValidateListResourceConfig", err))
	}
	return append(diags, fromProto(resp.Diagnostics)...)
}

func (p *Provider) listConfig(b *Block, cfg Values) cty.Value {
	if cfg == nil {
		cfg = Values{}
	}
	return p.value(b, cfg)
}

// ListResource runs one list block as Terraform consumes the stream: before
// each receive it stops reading and cancels the call once it holds `limit`
// results; an event with an error diagnostic ends the listing; an event
// without identity is skipped once a warning has come, else an error; the
// stream's end with an error status is an error. Identities and resource
// objects are decoded with the managed type's identity and resource
// schemas, which the list type must have. On any error Terraform discards
// every result, so the results are nil then.
func (p *Provider) ListResource(typ string, cfg Values, includeObject bool, limit int64) ([]Listed, Diags) {
	b, diags := p.list(typ)
	if diags.HasError() {
		return nil, diags
	}
	res, ok := p.schema.Resources[typ]
	if !ok || res.Identity == nil {
		return nil, append(diags, errorDiag("Invalid list resource",
			"Identity schema not found for resource type %s; this is a bug in the provider", typ))
	}
	c, cancel := context.WithTimeout(context.Background(), rpcTimeout)
	defer cancel()
	stream, err := p.RPC.ListResource(c, &tfplugin5.ListResource_Request{
		TypeName: typ, Config: p.encode(p.listConfig(b, cfg), b.Type),
		IncludeResourceObject: includeObject, Limit: limit})
	if err != nil {
		return nil, append(diags, rpcFailed("ListResource", err))
	}
	var out []Listed
	warned := false
	for int64(len(out)) < limit {
		ev, err := stream.Recv()
		if errors.Is(err, io.EOF) {
			break
		}
		if err != nil {
			return nil, append(diags, rpcFailed("ListResource", err))
		}
		evDiags := fromProto(ev.Diagnostic)
		if diags = append(diags, evDiags...); diags.HasError() {
			return nil, diags
		}
		warned = warned || len(evDiags) > 0
		if ev.Identity == nil || ev.Identity.IdentityData == nil {
			if warned {
				continue
			}
			return nil, append(diags, errorDiag("Invalid list result",
				"missing identity data in ListResource event for %s", typ))
		}
		id, d := answerIdentity("ListResource", typ, res, ev.Identity, cty.NilVal, identityOptional)
		if diags = append(diags, d...); diags.HasError() {
			return nil, diags
		}
		item := Listed{DisplayName: ev.DisplayName, Identity: id, Object: cty.NullVal(res.Type)}
		if includeObject && ev.ResourceObject != nil {
			v, err := Decode(ev.ResourceObject, res.Type)
			if err == nil && !v.IsWhollyKnown() {
				err = errors.New("the object holds unknown values")
			}
			if err != nil {
				return nil, append(diags, errorDiag("Invalid list result",
					"The provider returned an invalid resource object for %s: %v", typ, err))
			}
			item.Object = v
		}
		out = append(out, item)
	}
	return out, diags
}

// GenerateResourceConfig asks for the configuration of a state (null: a
// query result without a resource object), as Terraform does for
// -generate-config-out when the plug-in announced generate_resource_config.
// The answer is decoded with the resource schema; computed-only attributes
// must be null in it.
func (p *Provider) GenerateResourceConfig(typ string, state cty.Value) (Values, Diags) {
	b, diags := p.resource(typ)
	if diags.HasError() {
		return nil, diags
	}
	if !p.schema.GenerateConfig {
		return nil, append(diags, errorDiag("Configuration generation unavailable",
			"The provider does not announce generate_resource_config."))
	}
	c, cancel := ctx()
	defer cancel()
	resp, err := p.RPC.GenerateResourceConfig(c, &tfplugin5.GenerateResourceConfig_Request{
		TypeName: typ, State: p.encode(state, b.Type)})
	if err != nil {
		return nil, append(diags, rpcFailed("GenerateResourceConfig", err))
	}
	if diags = append(diags, fromProto(resp.Diagnostics)...); diags.HasError() {
		return nil, diags
	}
	v, err := Decode(resp.Config, b.Type)
	if err == nil && !v.IsWhollyKnown() {
		err = errors.New("the configuration holds unknown values")
	}
	if err != nil {
		return nil, append(diags, errorDiag("Invalid generated configuration",
			"The provider returned an invalid configuration for %s: %v", typ, err))
	}
	if v.IsNull() {
		return nil, diags
	}
	cfg := Values{}
	for name, a := range b.Attributes {
		val := v.GetAttr(name)
		if a.Computed && !a.Optional && !val.IsNull() {
			return nil, append(diags, errorDiag("Invalid generated configuration",
				"The provider set the computed attribute %s of %s in a configuration.", name, typ))
		}
		if !val.IsNull() {
			cfg[name] = val
		}
	}
	for name := range b.Nested {
		if val := v.GetAttr(name); !val.IsNull() {
			cfg[name] = val
		}
	}
	return cfg, diags
}
