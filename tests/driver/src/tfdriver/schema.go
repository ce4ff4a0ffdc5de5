package tfdriver

import (
	"fmt"
	"sort"

	"gen/tfplugin5"

	"github.com/zclconf/go-cty/cty"
	ctyjson "github.com/zclconf/go-cty/cty/json"
)

// Schema is a provider's GetSchema answer with the value types decoded.
type Schema struct {
	Raw       *tfplugin5.GetProviderSchema_Response
	Provider  *Block
	Resources map[string]*Block
	// DataSources holds the data source blocks by type name.
	DataSources map[string]*Block
	// PlanDestroy: the plug-in asked to plan destroys itself (server capability).
	PlanDestroy bool
	// RawIdentities is the GetResourceIdentitySchemas answer (empty when the
	// plug-in answered UNIMPLEMENTED); each schema is also attached to the
	// resource type of its name as Block.Identity.
	RawIdentities *tfplugin5.GetResourceIdentitySchemas_Response
}

// Block is the schema of the provider configuration or of one resource type.
type Block struct {
	Version    int64
	Attributes map[string]*tfplugin5.Schema_Attribute
	Types      map[string]cty.Type // attribute types, from the type JSON
	Nested     map[string]*tfplugin5.Schema_NestedBlock
	Type       cty.Type // the implied object type of the whole block
	// Identity is a resource type's identity schema (nil: none).
	Identity *IdentitySchema
}

// IdentitySchema is the identity of a resource type: a version of its own
// and an object of primitive or list attributes, each required or optional
// when an import block names the object by it.
type IdentitySchema struct {
	Version    int64
	Attributes map[string]*tfplugin5.ResourceIdentitySchema_IdentityAttribute
	Type       cty.Type // the object type an identity value has
}

// Names lists the attribute names in order.
func (b *Block) Names() []string {
	var names []string
	for n := range b.Types {
		names = append(names, n)
	}
	sort.Strings(names)
	return names
}

func parseSchema(resp *tfplugin5.GetProviderSchema_Response) (*Schema, error) {
	s := &Schema{Raw: resp, Resources: map[string]*Block{}, DataSources: map[string]*Block{}}
	if resp.ServerCapabilities != nil {
		s.PlanDestroy = resp.ServerCapabilities.PlanDestroy
	}
	var err error
	if resp.Provider == nil {
		return nil, fmt.Errorf("GetSchema: no provider schema")
	}
	if s.Provider, err = parseBlock(resp.Provider.Version, resp.Provider.Block); err != nil {
		return nil, fmt.Errorf("provider schema: %v", err)
	}
	for name, rs := range resp.ResourceSchemas {
		if s.Resources[name], err = parseBlock(rs.Version, rs.Block); err != nil {
			return nil, fmt.Errorf("schema of %s: %v", name, err)
		}
	}
	for name, ds := range resp.DataSourceSchemas {
		if s.DataSources[name], err = parseBlock(ds.Version, ds.Block); err != nil {
			return nil, fmt.Errorf("schema of data source %s: %v", name, err)
		}
	}
	return s, nil
}

// attachIdentities checks the identity schemas as Terraform does when it
// loads a provider and hangs each on the resource type of its name (a name
// without a resource type is ignored, as Terraform ignores it).
func (s *Schema) attachIdentities(resp *tfplugin5.GetResourceIdentitySchemas_Response) error {
	s.RawIdentities = resp
	for name, raw := range resp.IdentitySchemas {
		b, ok := s.Resources[name]
		if !ok {
			continue
		}
		id, err := parseIdentity(raw)
		if err != nil {
			return fmt.Errorf("invalid identity schema for managed resource type %q: %v", name, err)
		}
		b.Identity = id
	}
	return nil
}

func parseIdentity(raw *tfplugin5.ResourceIdentitySchema) (*IdentitySchema, error) {
	if raw.Version < 0 {
		return nil, fmt.Errorf("negative version %d", raw.Version)
	}
	id := &IdentitySchema{Version: raw.Version, Attributes: map[string]*tfplugin5.ResourceIdentitySchema_IdentityAttribute{}}
	atys := map[string]cty.Type{}
	for _, a := range raw.IdentityAttributes {
		ty, err := ctyjson.UnmarshalType(a.Type)
		if err != nil {
			return nil, fmt.Errorf("attribute %s: type %q: %v", a.Name, a.Type, err)
		}
		switch {
		case !a.RequiredForImport && !a.OptionalForImport:
			return nil, fmt.Errorf("attribute %s: must set Optional, Required or Computed", a.Name)
		case a.RequiredForImport && a.OptionalForImport:
			return nil, fmt.Errorf("attribute %s: cannot set both Optional and Required", a.Name)
		case ty.IsMapType():
			return nil, fmt.Errorf("attribute %s is a map, which is not allowed in identity schemas", a.Name)
		case ty.IsSetType():
			return nil, fmt.Errorf("attribute %s is a set, which is not allowed in identity schemas", a.Name)
		case ty.IsObjectType():
			return nil, fmt.Errorf("attribute %s is an object, which is not allowed in identity schemas", a.Name)
		}
		id.Attributes[a.Name] = a
		atys[a.Name] = ty
	}
	id.Type = cty.Object(atys)
	return id, nil
}

func parseBlock(version int64, b *tfplugin5.Schema_Block) (*Block, error) {
	if b == nil {
		return nil, fmt.Errorf("no block")
	}
	out := &Block{
		Version:    version,
		Attributes: map[string]*tfplugin5.Schema_Attribute{},
		Types:      map[string]cty.Type{},
		Nested:     map[string]*tfplugin5.Schema_NestedBlock{},
	}
	atys := map[string]cty.Type{}
	for _, a := range b.Attributes {
		ty, err := ctyjson.UnmarshalType(a.Type)
		if err != nil {
			return nil, fmt.Errorf("attribute %s: type %q: %v", a.Name, a.Type, err)
		}
		if a.Required && (a.Optional || a.Computed) || !a.Required && !a.Optional && !a.Computed {
			return nil, fmt.Errorf("attribute %s: illegal flags required=%v optional=%v computed=%v",
				a.Name, a.Required, a.Optional, a.Computed)
		}
		if a.WriteOnly && a.Computed {
			return nil, fmt.Errorf("attribute %s: a write-only attribute cannot be computed", a.Name)
		}
		if _, dup := atys[a.Name]; dup {
			return nil, fmt.Errorf("attribute %s declared twice", a.Name)
		}
		out.Attributes[a.Name] = a
		out.Types[a.Name] = ty
		atys[a.Name] = ty
	}
	for _, nb := range b.BlockTypes {
		inner, err := parseBlock(0, nb.Block)
		if err != nil {
			return nil, fmt.Errorf("block %s: %v", nb.TypeName, err)
		}
		out.Nested[nb.TypeName] = nb
		switch nb.Nesting {
		case tfplugin5.Schema_NestedBlock_SINGLE, tfplugin5.Schema_NestedBlock_GROUP:
			atys[nb.TypeName] = inner.Type
		case tfplugin5.Schema_NestedBlock_LIST:
			atys[nb.TypeName] = cty.List(inner.Type)
		case tfplugin5.Schema_NestedBlock_SET:
			atys[nb.TypeName] = cty.Set(inner.Type)
		case tfplugin5.Schema_NestedBlock_MAP:
			atys[nb.TypeName] = cty.Map(inner.Type)
		default:
			return nil, fmt.Errorf("block %s: nesting %v", nb.TypeName, nb.Nesting)
		}
		out.Types[nb.TypeName] = atys[nb.TypeName]
	}
	out.Type = cty.Object(atys)
	return out, nil
}
