package tfdriver

import (
	"fmt"
	"strings"
	"testing"

	"github.com/zclconf/go-cty/cty"
	ctyjson "github.com/zclconf/go-cty/cty/json"
)

// Workspace plays one Terraform 1.x working directory: a provider block, a
// state, and the commands validate, plan, apply, import, refresh and
// destroy, each run as Terraform runs it, with one plug-in process per graph
// walk (started as Terraform starts it and stopped with Shutdown). The state
// is kept as a state file keeps it (attributes as JSON) and goes through
// UpgradeResourceState whenever a walk reads it.
//
// Resources are addressed "type.name" (e.g. "tessaro_site.main"); each
// command works on one address. Not safe for concurrent use.
type Workspace struct {
	// Provider is the provider block (nil or empty: no block).
	Provider Values
	// Env holds "KEY=VALUE" entries for every plug-in process.
	Env []string
	// Data holds the configuration's data sources by address "type.name"
	// (read in every plan walk; see data.go); Checks its check blocks.
	Data   map[string]Values
	Checks []Check
	// CreateBeforeDestroy holds the addresses whose lifecycle sets
	// create_before_destroy: a replacement creates the new object first,
	// then destroys the old one (deposed meanwhile).
	CreateBeforeDestroy map[string]bool
	// BeforeWriteOnly plays a Terraform before 1.11 (see Provider).
	BeforeWriteOnly bool

	t      testing.TB
	binary string
	schema *Schema
	state  map[string]Stored
	stderr Output
	// dataState holds the data sources' results of the last plan walk.
	dataState map[string]cty.Value
}

// Result is what a command did. The plan fields are set by Plan, Apply and
// Destroy once planning succeeded (Action is "" otherwise).
type Result struct {
	Action          Action
	Prior           cty.Value  // the refreshed object the plan started from
	Planned         cty.Value  // the planned object (null for a delete)
	RequiresReplace []cty.Path // the paths that made it a replacement
	Tolerated       []string   // plan problems hidden by legacy_type_system
	State           cty.Value  // the object stored afterwards (null when none)
	Diags           Diags      // every diagnostic, warnings included
}

// NewWorkspace makes an empty workspace for the plug-in binary.
func NewWorkspace(t testing.TB, binary string, provider Values, env ...string) *Workspace {
	w := &Workspace{Provider: provider, Env: env, t: t, binary: binary, state: map[string]Stored{}}
	t.Cleanup(func() {
		if t.Failed() {
			t.Logf("plug-in stderr:\n%s", w.Stderr())
		}
	})
	return w
}

// Stderr is everything the workspace's plug-in processes wrote to stderr.
func (w *Workspace) Stderr() string { return w.stderr.String() }

// State is the stored object at addr (null when there is none).
func (w *Workspace) State(addr string) cty.Value {
	w.t.Helper()
	s, ok := w.state[addr]
	if !ok {
		return cty.NullVal(cty.DynamicPseudoType)
	}
	b := w.block(addr)
	v, err := ctyjson.Unmarshal(s.JSON, b.Type)
	if err != nil {
		w.t.Fatalf("state of %s: %v", addr, err)
	}
	return v
}

// Identity is the identity stored beside the object at addr (null when
// there is none).
func (w *Workspace) Identity(addr string) cty.Value {
	w.t.Helper()
	s, ok := w.state[addr]
	b := w.block(addr)
	if !ok || b.Identity == nil || s.Identity == nil {
		return cty.NullVal(cty.DynamicPseudoType)
	}
	v, err := ctyjson.Unmarshal(s.Identity, b.Identity.Type)
	if err != nil {
		w.t.Fatalf("identity of %s: %v", addr, err)
	}
	return v
}

// ForgetIdentity leaves the object at addr as a state written before
// identities leaves it: no identity, identity version 0.
func (w *Workspace) ForgetIdentity(addr string) {
	w.t.Helper()
	s, ok := w.state[addr]
	if !ok {
		w.t.Fatalf("no object at %s", addr)
	}
	s.Identity, s.IdentityVersion = nil, 0
	w.state[addr] = s
}

// Tainted tells whether the object at addr is marked tainted.
func (w *Workspace) Tainted(addr string) bool { return w.state[addr].Tainted }

// Taint runs `terraform taint addr` (as `apply -replace=addr` plans it too):
// the stored object is marked tainted, so the next plan replaces it.
func (w *Workspace) Taint(addr string) {
	w.t.Helper()
	s, ok := w.state[addr]
	if !ok {
		w.t.Fatalf("taint: no object at %s", addr)
	}
	s.Tainted = true
	w.state[addr] = s
}

// walk starts a process for one graph walk: GetSchema, then
// PrepareProviderConfig (the validate walk skips it for an empty provider
// block) and, when configure is set, Configure.
func (w *Workspace) walk(validateOnly bool) (*Provider, Diags) {
	w.t.Helper()
	p, err := start(w.binary, w.Env, &w.stderr)
	if err != nil {
		w.t.Fatalf("starting %s: %v", w.binary, err)
	}
	p.t = w.t
	p.BeforeWriteOnly = w.BeforeWriteOnly
	s, diags := p.GetSchema()
	if diags.HasError() {
		return p, diags
	}
	w.schema = s
	if !validateOnly || len(w.Provider) > 0 {
		if diags = append(diags, p.PrepareProviderConfig(w.Provider)...); diags.HasError() {
			return p, diags
		}
	}
	if !validateOnly {
		diags = append(diags, p.Configure(w.Provider)...)
	}
	return p, diags
}

func typeOf(addr string) string { return strings.SplitN(addr, ".", 2)[0] }

func (w *Workspace) block(addr string) *Block {
	w.t.Helper()
	if w.schema == nil {
		p, diags := w.walk(true)
		p.Stop()
		if diags.HasError() {
			w.t.Fatalf("schema: %v", diags.Err())
		}
	}
	b, ok := w.schema.Resources[typeOf(addr)]
	if !ok {
		w.t.Fatalf("%s: the provider has no resource type %q", addr, typeOf(addr))
	}
	return b
}

func (w *Workspace) result(ch *Change, addr string, diags Diags) (*Result, error) {
	r := &Result{State: w.State(addr), Diags: diags}
	if ch != nil {
		r.Action, r.Prior, r.Planned = ch.Action, ch.Prior.Value, ch.Planned
		r.RequiresReplace, r.Tolerated = ch.RequiresReplace, ch.Tolerated
	}
	return r, diags.Err()
}

func (w *Workspace) save(addr string, obj Object) {
	w.t.Helper()
	if obj.Value == cty.NilVal || obj.Value.IsNull() {
		delete(w.state, addr)
		return
	}
	s, err := store(w.block(addr), obj)
	if err != nil {
		w.t.Fatalf("storing %s: %v", addr, err)
	}
	w.state[addr] = s
}

// current reads the stored object through UpgradeResourceState, then its
// identity (see storedIdentity).
func (w *Workspace) current(p *Provider, addr string) (Object, Diags) {
	s, ok := w.state[addr]
	if !ok {
		return Object{Value: cty.NullVal(w.block(addr).Type)}, nil
	}
	v, diags := p.UpgradeResourceState(typeOf(addr), s.SchemaVersion, s.JSON)
	if diags.HasError() {
		return Object{Value: v, Private: s.Private, Tainted: s.Tainted}, diags
	}
	id, d := p.storedIdentity(typeOf(addr), w.block(addr), s)
	return Object{Value: v, Private: s.Private, Tainted: s.Tainted, Identity: id}, append(diags, d...)
}

// refresh is UpgradeResourceState plus ReadResource of the stored object.
func (w *Workspace) refresh(p *Provider, addr string) (Object, Diags) {
	obj, diags := w.current(p, addr)
	if diags.HasError() || obj.Value.IsNull() {
		return obj, diags
	}
	read, d := p.ReadResource(typeOf(addr), obj)
	return read, append(diags, d...)
}

// Validate runs the validate walk for the resource's configuration and the
// data sources (references to data sources are unknown).
func (w *Workspace) Validate(addr string, cfg Values) (*Result, error) {
	p, diags := w.walk(true)
	defer p.Stop()
	if !diags.HasError() {
		diags = append(diags, w.validateData(p)...)
		diags = append(diags, p.ValidateResource(typeOf(addr), w.resolve(cfg, false))...)
	}
	return w.result(nil, addr, diags)
}

// plan is the plan walk: data sources read, refresh, validate, plan. The
// refreshed object is the change's prior; nothing is stored. It returns the
// configuration with the references to data sources resolved.
func (w *Workspace) plan(addr string, cfg Values) (*Change, Values, Diags) {
	var diags Diags
	if cfg != nil {
		r, err := w.Validate(addr, cfg)
		if diags = r.Diags; err != nil {
			return nil, cfg, diags
		}
	}
	p, d := w.walk(false)
	diags = append(diags, d...)
	defer p.Stop()
	if diags.HasError() {
		return nil, cfg, diags
	}
	if diags = append(diags, w.readData(p)...); diags.HasError() {
		return nil, cfg, diags
	}
	cfg = w.resolve(cfg, true)
	prior, d := w.refresh(p, addr)
	if diags = append(diags, d...); diags.HasError() {
		return nil, cfg, diags
	}
	if cfg != nil {
		if diags = append(diags, p.ValidateResource(typeOf(addr), cfg)...); diags.HasError() {
			return nil, cfg, diags
		}
	}
	ch, d := p.Plan(typeOf(addr), prior, cfg)
	return ch, cfg, append(diags, d...)
}

// Plan runs `terraform plan` for the address with cfg as its configuration
// (nil: the resource was removed from the configuration).
func (w *Workspace) Plan(addr string, cfg Values) (*Result, error) {
	ch, _, diags := w.plan(addr, cfg)
	return w.result(ch, addr, diags)
}

// Apply runs `terraform apply`: validate, plan (with refresh) and, unless
// nothing changes, the apply walk, which plans once more and checks that the
// final plan matches before ApplyResourceChange. A replacement deletes first,
// or with CreateBeforeDestroy creates first and then deletes the deposed
// object (kept as the current one when the create leaves nothing). The
// refreshed or new object is stored. The data sources read in the plan are
// not read again.
func (w *Workspace) Apply(addr string, cfg Values) (*Result, error) {
	ch, cfg, diags := w.plan(addr, cfg)
	if diags.HasError() {
		return w.result(ch, addr, diags)
	}
	w.save(addr, ch.Prior)
	if ch.Action == NoOp {
		return w.result(ch, addr, diags)
	}
	p, d := w.walk(false)
	defer p.Stop()
	if diags = append(diags, d...); diags.HasError() {
		return w.result(ch, addr, diags)
	}
	typ := typeOf(addr)
	null := cty.NullVal(w.block(addr).Type)
	prior, d := w.current(p, addr)
	if diags = append(diags, d...); diags.HasError() {
		return w.result(ch, addr, diags)
	}
	if ch.Action == Replace && w.CreateBeforeDestroy[addr] {
		obj, d := w.applyPlanned(p, addr, Object{Value: null}, ch, cfg)
		if diags = append(diags, d...); diags.HasError() {
			if obj.Value == cty.NilVal || obj.Value.IsNull() {
				obj = prior // nothing new exists: the deposed object is current again
			}
			w.save(addr, obj)
			return w.result(ch, addr, diags)
		}
		w.save(addr, obj)
		_, d = p.ApplyResourceChange(typ, prior, Object{Value: null, Private: prior.Private}, nil)
		return w.result(ch, addr, append(diags, d...))
	}
	if ch.Action == Delete || ch.Action == Replace {
		obj, d := p.ApplyResourceChange(typ, prior, Object{Value: null, Private: prior.Private}, nil)
		diags = append(diags, d...)
		w.save(addr, obj)
		if diags.HasError() || ch.Action == Delete {
			return w.result(ch, addr, diags)
		}
		prior = Object{Value: null}
	}
	return w.result(ch, addr, append(diags, w.applyOne(p, addr, ch, prior, cfg)...))
}

// applyPlanned is the create or update half of an apply: validate, plan
// once more, check the final plan against the saved one, and
// ApplyResourceChange. The object to store comes back (NilVal when nothing
// was applied); a create that failed half way comes back tainted.
func (w *Workspace) applyPlanned(p *Provider, addr string, prior Object, ch *Change, cfg Values) (Object, Diags) {
	typ := typeOf(addr)
	diags := p.ValidateResource(typ, cfg)
	if diags.HasError() {
		return Object{}, diags
	}
	final, d := p.Plan(typ, prior, cfg)
	if diags = append(diags, d...); diags.HasError() {
		return Object{}, diags
	}
	if problems := finalPlanProblems(w.block(addr), ch, final); len(problems) > 0 {
		return Object{}, append(diags, errorDiag("Provider produced inconsistent final plan",
			"When expanding the plan for %s to include new values learned so far during apply, the provider produced an invalid new value:\n  - %s",
			addr, strings.Join(problems, "\n  - ")))
	}
	if d := sameIdentity("final plan", typ, ch.PlannedIdentity, final.PlannedIdentity); d != nil {
		return Object{}, append(diags, d...)
	}
	obj, d := p.ApplyResourceChange(typ, prior, final.PlannedObject(), cfg)
	diags = append(diags, d...)
	if d.HasError() && !obj.Value.IsNull() && prior.Value.IsNull() {
		obj.Tainted = true // a create that failed half way
	}
	return obj, diags
}

func finalPlanProblems(b *Block, saved, final *Change) []string {
	want := saved.Action
	if want == Replace {
		want = Create // the create half, planned again after the delete
	}
	if final.Action != want && !(want == Update && final.Action == NoOp) {
		return []string{fmt.Sprintf("planned action changed from %s to %s", want, final.Action)}
	}
	return compatibilityProblems(b, saved.Planned, final.Planned)
}

// Import runs `terraform import addr id`: ImportResourceState, then
// ReadResource of the imported object, which is stored.
func (w *Workspace) Import(addr, id string) (*Result, error) {
	return w.importObject(addr, func(p *Provider) ([]Object, Diags) { return p.ImportResourceState(typeOf(addr), id) })
}

// ImportIdentity runs the import an import block with `identity` makes
// (Terraform 1.12 and later): the identity evaluated as Terraform does
// (the attributes required for import must be set), ImportResourceState
// with it, then ReadResource of the imported object, which is stored with
// the identity the read returned.
func (w *Workspace) ImportIdentity(addr string, identity Values) (*Result, error) {
	return w.importObject(addr, func(p *Provider) ([]Object, Diags) {
		b, diags := p.resource(typeOf(addr))
		if diags.HasError() {
			return nil, diags
		}
		id, diags := p.identityConfig(typeOf(addr), b, identity)
		if diags.HasError() {
			return nil, diags
		}
		return p.ImportResourceStateIdentity(typeOf(addr), id)
	})
}

func (w *Workspace) importObject(addr string, importState func(*Provider) ([]Object, Diags)) (*Result, error) {
	if _, ok := w.state[addr]; ok {
		return w.result(nil, addr, Diags{errorDiag("Resource already managed by Terraform",
			"Terraform is already managing a remote object for %s.", addr)})
	}
	p, diags := w.walk(false)
	defer p.Stop()
	if diags.HasError() {
		return w.result(nil, addr, diags)
	}
	objs, d := importState(p)
	if diags = append(diags, d...); diags.HasError() {
		return w.result(nil, addr, diags)
	}
	obj, d := p.ReadResource(typeOf(addr), objs[0])
	if diags = append(diags, d...); diags.HasError() {
		return w.result(nil, addr, diags)
	}
	if obj.Value.IsNull() {
		return w.result(nil, addr, append(diags, errorDiag("Cannot import non-existent remote object",
			"While attempting to import an existing object to %q, the provider detected that no object exists with the given id. Only pre-existing objects can be imported; check that the id is correct and that it is associated with the provider's configured region or endpoint, or use \"terraform apply\" to create a new remote object for this resource.", addr)))
	}
	w.save(addr, obj)
	return w.result(nil, addr, diags)
}

// Refresh runs `terraform refresh` for the address: the stored object is read
// again and stored (a null read drops it).
func (w *Workspace) Refresh(addr string) (*Result, error) {
	p, diags := w.walk(false)
	defer p.Stop()
	if diags.HasError() {
		return w.result(nil, addr, diags)
	}
	obj, d := w.refresh(p, addr)
	if diags = append(diags, d...); !diags.HasError() {
		w.save(addr, obj)
	}
	return w.result(nil, addr, diags)
}

// Destroy runs `terraform destroy` for the address: a refreshing plan walk,
// then the apply walk with ApplyResourceChange of a null planned state.
func (w *Workspace) Destroy(addr string) (*Result, error) {
	ch, _, diags := w.plan(addr, nil)
	if diags.HasError() {
		return w.result(ch, addr, diags)
	}
	w.save(addr, ch.Prior)
	if ch.Action == NoOp {
		return w.result(ch, addr, diags)
	}
	p, d := w.walk(false)
	defer p.Stop()
	if diags = append(diags, d...); diags.HasError() {
		return w.result(ch, addr, diags)
	}
	return w.result(ch, addr, append(diags, w.destroyOne(p, addr)...))
}

// destroyOne is the destroy of one instance: its current object applied
// to a null planned state, the result stored.
func (w *Workspace) destroyOne(p *Provider, addr string) Diags {
	prior, diags := w.current(p, addr)
	if diags.HasError() {
		return diags
	}
	obj, d := p.ApplyResourceChange(typeOf(addr), prior, Object{Value: cty.NullVal(w.block(addr).Type), Private: prior.Private}, nil)
	w.save(addr, obj)
	return append(diags, d...)
}
