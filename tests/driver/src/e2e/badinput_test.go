package e2e

// Bad input from the other side of the protocol: values that do not fit the
// schema, type names the provider lacks, stored states it cannot read and
// clients it must not serve. Each gets a clear error and the process serves
// on; nothing reaches the service.

import (
	"bytes"
	"context"
	"crypto/tls"
	"testing"
	"time"

	"gen/tfplugin5"
	"tfdriver"

	"github.com/zclconf/go-cty/cty"
	ctymsgpack "github.com/zclconf/go-cty/cty/msgpack"
	"google.golang.org/grpc/codes"
	"google.golang.org/grpc/health/grpc_health_v1"
	"google.golang.org/grpc/status"
)

// retyped is MessagePack of an object like the block's with some attributes
// given other values (of any type) and some left out; the rest are null.
func retyped(t *testing.T, b *tfdriver.Block, set map[string]cty.Value, drop ...string) *tfplugin5.DynamicValue {
	t.Helper()
	types, vals := map[string]cty.Type{}, map[string]cty.Value{}
	for name, ty := range b.Types {
		types[name], vals[name] = ty, cty.NullVal(ty)
	}
	for name, v := range set {
		types[name], vals[name] = v.Type(), v
	}
	for _, name := range drop {
		delete(types, name)
		delete(vals, name)
	}
	ty := cty.Object(types)
	mp, err := ctymsgpack.Marshal(cty.ObjectVal(vals), ty)
	if err != nil {
		t.Fatal(err)
	}
	return &tfplugin5.DynamicValue{Msgpack: mp}
}

func msgpack(b ...byte) *tfplugin5.DynamicValue { return &tfplugin5.DynamicValue{Msgpack: b} }

func TestBadInput(t *testing.T) {
	emu.Reset(t)
	p := configured(t)
	s, diags := p.GetSchema()
	if diags.HasError() {
		t.Fatal(diags.Err())
	}
	site, rule := s.Resources["tessaro_site"], s.Resources["tessaro_vorn_rule"]
	ctx := func() context.Context {
		c, cancel := context.WithTimeout(context.Background(), time.Minute)
		t.Cleanup(cancel)
		return c
	}
	siteObj := func(vals map[string]cty.Value) *tfplugin5.DynamicValue { return retyped(t, site, vals) }
	known := siteObj(map[string]cty.Value{"id": cty.StringVal("1001"), "domain": cty.StringVal("www.example.com")})
	// One-element arrays, each holding the next, far deeper than any schema.
	deep := msgpack(bytes.Repeat([]byte{0x91}, 100000)...)
	type rpc func() ([]*tfplugin5.Diagnostic, error)
	plan := func(typ string, cfg *tfplugin5.DynamicValue) rpc {
		return func() ([]*tfplugin5.Diagnostic, error) {
			r, err := p.RPC.PlanResourceChange(ctx(), &tfplugin5.PlanResourceChange_Request{
				TypeName: typ, PriorState: msgpack(0xc0), ProposedNewState: cfg, Config: cfg})
			return r.GetDiagnostics(), err
		}
	}
	apply := func(typ string, prior, planned *tfplugin5.DynamicValue) rpc {
		return func() ([]*tfplugin5.Diagnostic, error) {
			r, err := p.RPC.ApplyResourceChange(ctx(), &tfplugin5.ApplyResourceChange_Request{
				TypeName: typ, PriorState: prior, PlannedState: planned, Config: planned})
			return r.GetDiagnostics(), err
		}
	}
	validate := func(typ string, cfg *tfplugin5.DynamicValue) rpc {
		return func() ([]*tfplugin5.Diagnostic, error) {
			r, err := p.RPC.ValidateResourceTypeConfig(ctx(), &tfplugin5.ValidateResourceTypeConfig_Request{TypeName: typ, Config: cfg})
			return r.GetDiagnostics(), err
		}
	}
	read := func(typ string, state *tfplugin5.DynamicValue) rpc {
		return func() ([]*tfplugin5.Diagnostic, error) {
			r, err := p.RPC.ReadResource(ctx(), &tfplugin5.ReadResource_Request{TypeName: typ, CurrentState: state})
			return r.GetDiagnostics(), err
		}
	}
	upgrade := func(typ string, version int64, raw *tfplugin5.RawState) rpc {
		return func() ([]*tfplugin5.Diagnostic, error) {
			r, err := p.RPC.UpgradeResourceState(ctx(), &tfplugin5.UpgradeResourceState_Request{TypeName: typ, Version: version, RawState: raw})
			return r.GetDiagnostics(), err
		}
	}
	configure := func(cfg *tfplugin5.DynamicValue) rpc {
		return func() ([]*tfplugin5.Diagnostic, error) {
			r, err := p.RPC.PrepareProviderConfig(ctx(), &tfplugin5.PrepareProviderConfig_Request{Config: cfg})
			return r.GetDiagnostics(), err
		}
	}

	cases := []struct {
		name string
		call rpc
		want string
	}{
		{"garbage msgpack", validate("tessaro_site", msgpack(0xc1, 0x00)), "invalid configuration of tessaro_site: invalid MessagePack"},
		{"truncated msgpack", plan("tessaro_site", msgpack(0x82, 0xa6, 'd', 'o', 'm')), "invalid proposed new state of tessaro_site: invalid MessagePack"},
		{"deeply nested msgpack", plan("tessaro_site", deep), "invalid proposed new state of tessaro_site: MessagePack nested too deeply"},
		{"not an object", plan("tessaro_site", msgpack(0xa3, 'a', 'b', 'c')), "invalid proposed new state of tessaro_site: value: an object is required"},
		{"missing attributes", plan("tessaro_site", retyped(t, site, map[string]cty.Value{"domain": cty.StringVal("www.example.com")}, "active", "id")), "invalid proposed new state of tessaro_site: value: missing attribute \"active\""},
		{"unexpected attribute", validate("tessaro_site", retyped(t, site, map[string]cty.Value{"colour": cty.StringVal("red")})), "invalid configuration of tessaro_site: value: unexpected attribute \"colour\""},
		{"string for a number", plan("tessaro_vorn_rule", retyped(t, rule, map[string]cty.Value{"response_code": cty.StringVal("three hundred")})), "invalid proposed new state of tessaro_vorn_rule: attribute \"response_code\": a number is required"},
		{"list for a string", validate("tessaro_site", siteObj(map[string]cty.Value{"domain": cty.ListVal([]cty.Value{cty.StringVal("a")})})), "invalid configuration of tessaro_site: attribute \"domain\": a string is required"},
		{"fraction for a whole number", validate("tessaro_vorn_rule", retyped(t, rule, map[string]cty.Value{"site_id": cty.StringVal("1001"), "name": cty.StringVal("r"), "action": cty.StringVal("RULE_ACTION_ALERT"), "filter": cty.StringVal("true"), "response_code": cty.NumberFloatVal(302.5)})), "response_code: a whole number is required"},
		{"garbage json", read("tessaro_site", &tfplugin5.DynamicValue{Json: []byte(`{"id":`)}), "invalid state of tessaro_site: invalid JSON"},
		{"apply of a garbage plan", apply("tessaro_site", msgpack(0xc0), msgpack(0xc1)), "invalid planned state of tessaro_site: invalid MessagePack"},
		{"apply on a prior that is no object", apply("tessaro_site", msgpack(0xa1, 'x'), known), "invalid prior state of tessaro_site: value: an object is required"},
		{"provider config of wrong type", configure(msgpack(0x81, 0xa6, 'a', 'p', 'i', '_', 'i', 'd', 0x07)), "invalid provider configuration: attribute \"api_id\": a string is required"},
		{"unknown type: validate", validate("tessaro_nope", known), "unknown resource type \"tessaro_nope\""},
		{"unknown type: plan", plan("tessaro_nope", known), "unknown resource type \"tessaro_nope\""},
		{"unknown type: apply", apply("tessaro_nope", msgpack(0xc0), known), "unknown resource type \"tessaro_nope\""},
		{"unknown type: read", read("tessaro_nope", known), "unknown resource type \"tessaro_nope\""},
		{"unknown type: upgrade", upgrade("tessaro_nope", 0, &tfplugin5.RawState{Json: []byte(`{}`)}), "unknown resource type \"tessaro_nope\""},
		{"unknown type: import", func() ([]*tfplugin5.Diagnostic, error) {
			r, err := p.RPC.ImportResourceState(ctx(), &tfplugin5.ImportResourceState_Request{TypeName: "tessaro_nope", Id: "1"})
			return r.GetDiagnostics(), err
		}, "unknown resource type \"tessaro_nope\""},
		{"unknown type: data source", func() ([]*tfplugin5.Diagnostic, error) {
			r, err := p.RPC.ReadDataSource(ctx(), &tfplugin5.ReadDataSource_Request{TypeName: "tessaro_nope", Config: known})
			return r.GetDiagnostics(), err
		}, "unknown data source \"tessaro_nope\""},
		{"state not JSON", upgrade("tessaro_site", 0, &tfplugin5.RawState{Json: []byte("id = 1001\n")}), "invalid stored state of tessaro_site: invalid JSON"},
		{"state of wrong shape", upgrade("tessaro_site", 0, &tfplugin5.RawState{Json: []byte(`{"id":{"n":1}}`)}), "invalid stored state of tessaro_site: attribute \"id\": a string is required"},
		{"state from a later schema", upgrade("tessaro_site", 7, &tfplugin5.RawState{Json: []byte(`{"id":"1001"}`)}), "the state of tessaro_site has schema version 7; this provider knows up to 0"},
		{"flatmap state", upgrade("tessaro_site", 0, &tfplugin5.RawState{Flatmap: map[string]string{"id": "1001", "domain": "www.example.com"}}), "the state of tessaro_site is in the legacy flatmap format, which is not supported"},
	}
	for _, c := range cases {
		ds, err := c.call()
		if err != nil {
			t.Errorf("%s: the RPC failed: %v", c.name, err)
		}
		var errs []string
		for _, d := range ds {
			if d.Severity == tfplugin5.Diagnostic_ERROR {
				errs = append(errs, d.Summary+d.Detail)
			}
		}
		if len(errs) != 1 || errs[0] != c.want {
			t.Errorf("%s: errors %q, want %q", c.name, errs, c.want)
		}
		if err := p.Ping(); err != nil || p.Exited() {
			t.Fatalf("after %s the plug-in is gone: %v", c.name, err)
		}
	}

	// The process serves on, and none of it reached the service.
	if _, diags := create(p, "tessaro_site", tfdriver.Values{"domain": "www.example.com"}); diags.HasError() {
		t.Errorf("create after the bad input: %v", diags.Err())
	}
	wantOps(t, "bad input, then a create", "sites/add", "sites/status")
}

// A client that presents no certificate at all is refused like one with a
// foreign certificate (spine_test.go); the rightful client still gets in.
func TestClientWithoutCertificate(t *testing.T) {
	p, err := tfdriver.Launch(pluginBinary)
	if err != nil {
		t.Fatal(err)
	}
	defer p.Kill()
	health := func(cert tls.Certificate) error {
		conn, err := p.Dial(cert)
		if err != nil {
			t.Fatal(err)
		}
		defer conn.Close()
		c, cancel := context.WithTimeout(context.Background(), 20*time.Second)
		defer cancel()
		_, err = grpc_health_v1.NewHealthClient(conn).Check(c, &grpc_health_v1.HealthCheckRequest{Service: "plugin"})
		return err
	}
	if err := health(tls.Certificate{}); status.Code(err) != codes.Unavailable {
		t.Errorf("client without a certificate: %v, want the connection refused (Unavailable)", err)
	}
	if err := health(p.ClientCert); err != nil {
		t.Errorf("the rightful client after the refused one: %v", err)
	}
}
