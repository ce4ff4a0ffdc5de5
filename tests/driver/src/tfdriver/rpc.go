package tfdriver

// One RPC each, with the values encoded against the schema and Terraform's
// checks on what comes back. Diagnostics hold the plug-in's own and, as
// errors, what Terraform would report about the answer.

import (
	"context"
	"fmt"
	"time"

	"gen/tfplugin5"

	"github.com/zclconf/go-cty/cty"
	ctyjson "github.com/zclconf/go-cty/cty/json"
	"google.golang.org/grpc/codes"
	"google.golang.org/grpc/status"
)

// Object is a resource instance as Terraform keeps it in memory.
type Object struct {
	Value    cty.Value // null when there is none
	Private  []byte
	Tainted  bool
	Identity cty.Value // NilVal or null when none is stored
}

// rpcTimeout only keeps a hung plug-in from hanging the suite.
const rpcTimeout = 2 * time.Minute

func ctx() (context.Context, context.CancelFunc) {
	return context.WithTimeout(context.Background(), rpcTimeout)
}

// GetSchema calls GetSchema and, as Terraform 1.12 and later do right
// after it, GetResourceIdentitySchemas (once per process; later calls
// answer from the first), decodes the types and checks the identity
// schemas as Terraform does when it loads a provider. UNIMPLEMENTED means
// no identities; any other failure or an error diagnostic fails the
// schema, and so every command.
func (p *Provider) GetSchema() (*Schema, Diags) {
	if p.schema != nil {
		return p.schema, nil
	}
	c, cancel := ctx()
	defer cancel()
	resp, err := p.RPC.GetSchema(c, &tfplugin5.GetProviderSchema_Request{})
	if err != nil {
		return nil, Diags{rpcFailed("GetProviderSchema", err)}
	}
	diags := fromProto(resp.Diagnostics)
	if diags.HasError() {
		return nil, diags
	}
	s, err := parseSchema(resp)
	if err != nil {
		return nil, append(diags, errorDiag("Invalid provider schema", "%v", err))
	}
	ids, err := p.RPC.GetResourceIdentitySchemas(c, &tfplugin5.GetResourceIdentitySchemas_Request{})
	if status.Code(err) == codes.Unimplemented {
		ids, err = &tfplugin5.GetResourceIdentitySchemas_Response{}, nil
	}
	if err != nil {
		return nil, append(diags, rpcFailed("GetResourceIdentitySchemas", err))
	}
	if diags = append(diags, fromProto(ids.Diagnostics)...); diags.HasError() {
		return nil, diags
	}
	if err := s.attachIdentities(ids); err != nil {
		return nil, append(diags, errorDiag("Invalid provider schema", "%v", err))
	}
	p.schema = s
	return s, diags
}

// resource is the block of a resource type, or an error diagnostic.
func (p *Provider) resource(typ string) (*Block, Diags) {
	s, diags := p.GetSchema()
	if diags.HasError() {
		return nil, diags
	}
	b, ok := s.Resources[typ]
	if !ok {
		return nil, append(diags, errorDiag("Invalid resource type",
			"The provider does not support resource type %q.", typ))
	}
	return b, diags
}

// value converts Values for a block; a mistake in the test itself is fatal.
func (p *Provider) value(b *Block, vals Values) cty.Value {
	v, err := b.Object(vals)
	if err != nil {
		p.fatalf("configuration does not fit the schema: %v", err)
	}
	return v
}

func (p *Provider) encode(v cty.Value, ty cty.Type) *tfplugin5.DynamicValue {
	dv, err := Encode(v, ty)
	if err != nil {
		p.fatalf("encoding %s: %v", Show(v), err)
	}
	return dv
}

// PrepareProviderConfig validates the provider configuration.
func (p *Provider) PrepareProviderConfig(cfg Values) Diags {
	s, diags := p.GetSchema()
	if diags.HasError() {
		return diags
	}
	c, cancel := ctx()
	defer cancel()
	resp, err := p.RPC.PrepareProviderConfig(c, &tfplugin5.PrepareProviderConfig_Request{
		Config: p.encode(p.value(s.Provider, cfg), s.Provider.Type),
	})
	if err != nil {
		return append(diags, rpcFailed("PrepareProviderConfig", err))
	}
	diags = append(diags, fromProto(resp.Diagnostics)...)
	if resp.PreparedConfig != nil {
		if _, err := Decode(resp.PreparedConfig, s.Provider.Type); err != nil {
			diags = append(diags, errorDiag("Invalid prepared configuration", "%v", err))
		}
	}
	return diags
}

// Configure configures the provider (Terraform sends the configuration as
// written: the plug-in applies environment defaults itself).
func (p *Provider) Configure(cfg Values) Diags {
	s, diags := p.GetSchema()
	if diags.HasError() {
		return diags
	}
	c, cancel := ctx()
	defer cancel()
	version := "1.11.4"
	if p.BeforeWriteOnly {
		version = "1.10.5"
	}
	resp, err := p.RPC.Configure(c, &tfplugin5.Configure_Request{
		TerraformVersion:   version,
		Config:             p.encode(p.value(s.Provider, cfg), s.Provider.Type),
		ClientCapabilities: &tfplugin5.ClientCapabilities{},
	})
	if err != nil {
		return append(diags, rpcFailed("Configure", err))
	}
	return append(diags, fromProto(resp.Diagnostics)...)
}

// ValidateResource calls ValidateResourceTypeConfig, with the client
// capabilities Terraform 1.11 sends (none before 1.11).
func (p *Provider) ValidateResource(typ string, cfg Values) Diags {
	b, diags := p.resource(typ)
	if diags.HasError() {
		return diags
	}
	c, cancel := ctx()
	defer cancel()
	req := &tfplugin5.ValidateResourceTypeConfig_Request{
		TypeName: typ,
		Config:   p.encode(p.value(b, cfg), b.Type),
	}
	if !p.BeforeWriteOnly {
		req.ClientCapabilities = &tfplugin5.ClientCapabilities{WriteOnlyAttributesAllowed: true}
	}
	resp, err := p.RPC.ValidateResourceTypeConfig(c, req)
	if err != nil {
		return append(diags, rpcFailed("ValidateResourceTypeConfig", err))
	}
	return append(diags, fromProto(resp.Diagnostics)...)
}

// UpgradeResourceState turns a stored object (JSON, as in a state file) into
// a value of the current schema.
func (p *Provider) UpgradeResourceState(typ string, version int64, stateJSON []byte) (cty.Value, Diags) {
	b, diags := p.resource(typ)
	if diags.HasError() {
		return cty.NilVal, diags
	}
	c, cancel := ctx()
	defer cancel()
	resp, err := p.RPC.UpgradeResourceState(c, &tfplugin5.UpgradeResourceState_Request{
		TypeName: typ,
		Version:  version,
		RawState: &tfplugin5.RawState{Json: stateJSON},
	})
	if err != nil {
		return cty.NilVal, append(diags, rpcFailed("UpgradeResourceState", err))
	}
	diags = append(diags, fromProto(resp.Diagnostics)...)
	if diags.HasError() {
		return cty.NilVal, diags
	}
	v, err := Decode(resp.UpgradedState, b.Type)
	if err == nil && !v.IsWhollyKnown() {
		err = fmt.Errorf("the upgraded state holds unknown values")
	}
	if err != nil {
		return cty.NilVal, append(diags, errorDiag("Invalid resource state upgrade",
			"The provider returned an invalid upgraded state for %s: %v", typ, err))
	}
	if d := writeOnlyDiags("Invalid resource state upgrade", typ, b, v); d != nil {
		return cty.NilVal, append(diags, d...)
	}
	return v, diags
}

// ReadResource refreshes an object, sending its stored identity; a null
// Value in the answer means the remote object is gone. The answer's
// identity replaces the stored one, and must be the same.
func (p *Provider) ReadResource(typ string, obj Object) (Object, Diags) {
	b, diags := p.resource(typ)
	if diags.HasError() {
		return obj, diags
	}
	c, cancel := ctx()
	defer cancel()
	resp, err := p.RPC.ReadResource(c, &tfplugin5.ReadResource_Request{
		TypeName:        typ,
		CurrentState:    p.encode(obj.Value, b.Type),
		Private:         obj.Private,
		CurrentIdentity: p.sendIdentity(b, obj.Identity),
	})
	if err != nil {
		return obj, append(diags, rpcFailed("ReadResource", err))
	}
	diags = append(diags, fromProto(resp.Diagnostics)...)
	if diags.HasError() {
		return obj, diags
	}
	v, err := Decode(resp.NewState, b.Type)
	if err == nil && !v.IsWhollyKnown() {
		err = fmt.Errorf("the object holds unknown values")
	}
	if err != nil {
		return obj, append(diags, errorDiag("Provider produced invalid object",
			"Provider produced an invalid value after refreshing %s: %v", typ, err))
	}
	if d := writeOnlyDiags("Provider produced invalid object", typ, b, v); d != nil {
		return obj, append(diags, d...)
	}
	id, d := answerIdentity("ReadResource", typ, b, resp.NewIdentity, v, identityRequired)
	d = append(d, sameIdentity("read", typ, obj.Identity, id)...)
	if diags = append(diags, d...); diags.HasError() {
		return obj, diags
	}
	return Object{Value: v, Private: resp.Private, Tainted: obj.Tainted, Identity: id}, diags
}

// ImportResourceState asks for the objects an import ID names.
func (p *Provider) ImportResourceState(typ, id string) ([]Object, Diags) {
	return p.importState(typ, id, cty.NilVal)
}

// ImportResourceStateIdentity asks for the objects an identity names, as an
// import block with identity does (`id` is ""). The identity is sent as it
// is, unchecked (Workspace.ImportIdentity evaluates it as Terraform does);
// an answer without identity is Terraform's error.
func (p *Provider) ImportResourceStateIdentity(typ string, identity cty.Value) ([]Object, Diags) {
	return p.importState(typ, "", identity)
}

func (p *Provider) importState(typ, id string, identity cty.Value) ([]Object, Diags) {
	b, diags := p.resource(typ)
	if diags.HasError() {
		return nil, diags
	}
	req := &tfplugin5.ImportResourceState_Request{TypeName: typ, Id: id}
	if identity != cty.NilVal {
		if b.Identity == nil {
			return nil, append(diags, errorDiag("Unknown identity type", "unknown identity type %q", typ))
		}
		req.Identity = p.sendIdentity(b, identity)
		id = Show(identity)
	}
	c, cancel := ctx()
	defer cancel()
	resp, err := p.RPC.ImportResourceState(c, req)
	if err != nil {
		return nil, append(diags, rpcFailed("ImportResourceState", err))
	}
	diags = append(diags, fromProto(resp.Diagnostics)...)
	if diags.HasError() {
		return nil, diags
	}
	var out []Object
	for _, r := range resp.ImportedResources {
		if r.TypeName != typ {
			return nil, append(diags, errorDiag("Invalid import result",
				"The provider returned an object of type %q when importing %q.", r.TypeName, typ))
		}
		v, err := Decode(r.State, b.Type)
		if err != nil || v.IsNull() {
			return nil, append(diags, errorDiag("Provider returned invalid import result",
				"The provider returned an invalid object when importing %s %q: %v", typ, id, err))
		}
		if d := writeOnlyDiags("Import returned a non-null value for a write-only attribute", typ, b, v); d != nil {
			return nil, append(diags, d...)
		}
		got, d := answerIdentity("ImportResourceState", typ, b, r.Identity, v, identityRequired)
		if identity != cty.NilVal && got.IsNull() && !d.HasError() {
			d = append(d, errorDiag("Import returned no identity", "import of %s didn't return an identity", typ))
		}
		if identity != cty.NilVal && !d.HasError() {
			d = append(d, sameIdentity("import", typ, setParts(identity), got)...)
		}
		if diags = append(diags, d...); diags.HasError() {
			return nil, diags
		}
		out = append(out, Object{Value: v, Private: r.Private, Identity: got})
	}
	if len(out) == 0 {
		return nil, append(diags, errorDiag("Import returned no resources",
			"The provider returned no objects when importing %s %q.", typ, id))
	}
	return out, diags
}

// Stored is an object as a state file holds it: attributes and identity as
// JSON, with the schema version of each.
type Stored struct {
	SchemaVersion   int64
	JSON            []byte
	Private         []byte
	Tainted         bool
	IdentityVersion int64  // the type's identity version (0 without identity), as Terraform 1.12+ writes it
	Identity        []byte // nil when none is stored
}

// store writes an object as Terraform saves it.
func store(b *Block, obj Object) (Stored, error) {
	j, err := ctyjson.Marshal(obj.Value, b.Type)
	s := Stored{SchemaVersion: b.Version, JSON: j, Private: obj.Private, Tainted: obj.Tainted}
	if err != nil || b.Identity == nil {
		return s, err
	}
	s.IdentityVersion = b.Identity.Version
	if obj.Identity != cty.NilVal && !obj.Identity.IsNull() {
		s.Identity, err = ctyjson.Marshal(obj.Identity, b.Identity.Type)
	}
	return s, err
}

func (p *Provider) fatalf(format string, args ...interface{}) {
	p.t.Helper()
	p.t.Fatalf(format, args...)
}

func (p *Provider) logf(format string, args ...interface{}) {
	p.t.Helper()
	p.t.Logf(format, args...)
}
