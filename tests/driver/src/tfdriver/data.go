package tfdriver

// Data sources as Terraform 1.x plays them: validated in the validate walk
// (ValidateDataSourceConfig), read in the plan walk before the resources
// that refer to them (ValidateDataSourceConfig + ReadDataSource), and check
// blocks, whose scoped data sources and assertions only ever warn.

import (
	"fmt"
	"sort"

	"gen/tfplugin5"

	"github.com/zclconf/go-cty/cty"
)

// Ref is a configuration value taken from a data source's result
// ("tessaro_site.s", without "data."). It is unknown in the validate walk
// and resolved once the plan walk has read the data source.
type Ref struct {
	Data string
	Get  func(result cty.Value) interface{}
}

// DataAttr refers to a top-level attribute of a data source's result.
func DataAttr(data, name string) Ref {
	return Ref{Data: data, Get: func(v cty.Value) interface{} { return FromCty(Get(v, name)) }}
}

// Check is a check block: an optional scoped data source (DataAddr with
// DataConfig) and an assertion on its result. A failed assertion, or a
// scoped data source that cannot be read, is a warning, never an error.
type Check struct {
	Name         string
	DataAddr     string // "" when the assertion uses no scoped data source
	DataConfig   Values
	Assert       func(result cty.Value) bool
	ErrorMessage string
}

// dataSource is the block of a data source type, or an error diagnostic.
func (p *Provider) dataSource(typ string) (*Block, Diags) {
	s, diags := p.GetSchema()
	if diags.HasError() {
		return nil, diags
	}
	b, ok := s.DataSources[typ]
	if !ok {
		return nil, append(diags, errorDiag("Invalid data source",
			"The provider does not support data source %q.", typ))
	}
	return b, diags
}

// ValidateDataSource calls ValidateDataSourceConfig.
func (p *Provider) ValidateDataSource(typ string, cfg Values) Diags {
	b, diags := p.dataSource(typ)
	if diags.HasError() {
		return diags
	}
	c, cancel := ctx()
	defer cancel()
	resp, err := p.RPC.ValidateDataSourceConfig(c, &tfplugin5.ValidateDataSourceConfig_Request{
		TypeName: typ, Config: p.encode(p.value(b, cfg), b.Type)})
	if err != nil {
		return append(diags, rpcFailed("ValidateDataSourceConfig", err))
	}
	return append(diags, fromProto(resp.Diagnostics)...)
}

// ReadDataSource reads a data source with Terraform's checks on the result:
// a wholly known object of the schema's type that keeps every configured
// value.
func (p *Provider) ReadDataSource(typ string, cfg Values) (cty.Value, Diags) {
	b, diags := p.dataSource(typ)
	if diags.HasError() {
		return cty.NilVal, diags
	}
	config := p.value(b, cfg)
	c, cancel := ctx()
	defer cancel()
	resp, err := p.RPC.ReadDataSource(c, &tfplugin5.ReadDataSource_Request{
		TypeName: typ, Config: p.encode(config, b.Type)})
	if err != nil {
		return cty.NilVal, append(diags, rpcFailed("ReadDataSource", err))
	}
	if diags = append(diags, fromProto(resp.Diagnostics)...); diags.HasError() {
		return cty.NilVal, diags
	}
	v, err := Decode(resp.State, b.Type)
	switch {
	case err != nil:
	case v.IsNull():
		err = fmt.Errorf("the object is null")
	case !v.IsWhollyKnown():
		err = fmt.Errorf("the object holds unknown values")
	default:
		for name := range b.Types {
			if cv := config.GetAttr(name); !cv.IsNull() && !v.GetAttr(name).RawEquals(cv) {
				err = fmt.Errorf("the configured %s changed from %s to %s", name, Show(cv), Show(v.GetAttr(name)))
			}
		}
	}
	if err != nil {
		return cty.NilVal, append(diags, errorDiag("Provider produced invalid object",
			"Provider produced an invalid value after reading data source %s: %v", typ, err))
	}
	return v, diags
}

// DataState is the result of the data source at addr from the last plan walk
// (null when it was not read).
func (w *Workspace) DataState(addr string) cty.Value {
	if v, ok := w.dataState[addr]; ok {
		return v
	}
	return cty.NullVal(cty.DynamicPseudoType)
}

// resolve replaces references by the data sources' results (by unknown
// values when known is false or the data source has no result).
func (w *Workspace) resolve(cfg Values, known bool) Values {
	if cfg == nil {
		return nil
	}
	out := Values{}
	for k, v := range cfg {
		if ref, ok := v.(Ref); ok {
			v = Unknown
			if res, read := w.dataState[ref.Data]; known && read {
				v = ref.Get(res)
			}
		}
		out[k] = v
	}
	return out
}

func (w *Workspace) dataAddrs() []string {
	var addrs []string
	for addr := range w.Data {
		addrs = append(addrs, addr)
	}
	sort.Strings(addrs)
	return addrs
}

// validateData is the validate walk's part: every data source, the check
// blocks' scoped ones included, with references unknown.
func (w *Workspace) validateData(p *Provider) Diags {
	var diags Diags
	for _, addr := range w.dataAddrs() {
		diags = append(diags, p.ValidateDataSource(typeOf(addr), w.resolve(w.Data[addr], false))...)
	}
	for _, c := range w.Checks {
		if c.DataAddr != "" {
			diags = append(diags, p.ValidateDataSource(typeOf(c.DataAddr), w.resolve(c.DataConfig, false))...)
		}
	}
	return diags
}

// readData is the plan walk's part, before the resources: each data source
// validated and read; then each check block's scoped data source read and
// its assertion evaluated, their errors turned into warnings.
func (w *Workspace) readData(p *Provider) Diags {
	var diags Diags
	w.dataState = map[string]cty.Value{}
	for _, addr := range w.dataAddrs() {
		cfg := w.resolve(w.Data[addr], true)
		if diags = append(diags, p.ValidateDataSource(typeOf(addr), cfg)...); diags.HasError() {
			return diags
		}
		v, d := p.ReadDataSource(typeOf(addr), cfg)
		if diags = append(diags, d...); diags.HasError() {
			return diags
		}
		w.dataState[addr] = v
	}
	for _, c := range w.Checks {
		result := cty.NilVal
		if c.DataAddr != "" {
			cfg := w.resolve(c.DataConfig, true)
			d := p.ValidateDataSource(typeOf(c.DataAddr), cfg)
			if !d.HasError() {
				var rd Diags
				result, rd = p.ReadDataSource(typeOf(c.DataAddr), cfg)
				d = append(d, rd...)
			}
			if d.HasError() {
				diags = append(diags, asWarnings(d)...)
				continue
			}
			diags = append(diags, d...)
			w.dataState[c.DataAddr] = result
		}
		if !c.Assert(result) {
			diags = append(diags, Diag{Summary: "Check block assertion failed",
				Detail: fmt.Sprintf("check %q: %s", c.Name, c.ErrorMessage)})
		}
	}
	return diags
}

func asWarnings(ds Diags) Diags {
	out := Diags{}
	for _, d := range ds {
		d.Error = false
		out = append(out, d)
	}
	return out
}

// PlanData runs `terraform plan` of a configuration with data sources and
// check blocks only.
func (w *Workspace) PlanData() (*Result, error) {
	p, diags := w.walk(true)
	if !diags.HasError() {
		diags = append(diags, w.validateData(p)...)
	}
	p.Stop()
	if diags.HasError() {
		return &Result{Diags: diags}, diags.Err()
	}
	p, d := w.walk(false)
	defer p.Stop()
	if diags = append(diags, d...); !diags.HasError() {
		diags = append(diags, w.readData(p)...)
	}
	return &Result{Diags: diags}, diags.Err()
}
