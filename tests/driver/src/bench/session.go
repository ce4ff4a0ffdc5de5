package main

// One plug-in process at a time: its memory over a plan-and-apply session,
// and round trips of single RPCs over one connection.

import (
	"context"
	"fmt"
	"os"
	"strings"
	"time"

	"gen/tfplugin5"
	"tfdriver"

	"github.com/zclconf/go-cty/cty"
	healthpb "google.golang.org/grpc/health/grpc_health_v1"
)

const siteType = "tessaro_site"

// bench holds what every measurement needs.
type bench struct {
	plugin   string
	emu      *tfdriver.Emulator
	provider tfdriver.Values // the provider block
	sites    int             // domains handed out so far
}

// siteConfig is the configuration of a site with a domain not used before.
func (b *bench) siteConfig() tfdriver.Values {
	b.sites++
	return tfdriver.Values{"domain": fmt.Sprintf("www.bench%d.example.com", b.sites)}
}

func must(d tfdriver.Diags, what string) {
	if d.HasError() {
		fail("%s: %v", what, d.Err())
	}
}

// configured starts a plug-in as Terraform does for a plan or apply walk and
// configures it.
func (b *bench) configured(s *scope) *tfdriver.Provider {
	p := tfdriver.Start(s, b.plugin)
	_, d := p.GetSchema()
	must(d, "GetSchema")
	must(p.PrepareProviderConfig(b.provider), "PrepareProviderConfig")
	must(p.Configure(b.provider), "Configure")
	return p
}

// createSite validates, plans and applies a new site with Terraform's checks.
func (b *bench) createSite(p *tfdriver.Provider) (tfdriver.Object, tfdriver.Values) {
	cfg := b.siteConfig()
	must(p.ValidateResource(siteType, cfg), "ValidateResourceTypeConfig")
	ch, d := p.Plan(siteType, tfdriver.Object{}, cfg)
	must(d, "PlanResourceChange")
	obj, d := p.ApplyResourceChange(siteType, tfdriver.Object{}, ch.PlannedObject(), cfg)
	must(d, "ApplyResourceChange")
	return obj, cfg
}

// memory is the plug-in's peak resident memory (VmHWM, kB) once connected
// and at the end of a session that plans and applies a site, refreshes it
// and plans again, read just before Shutdown, and how much of the resident
// memory then is anonymous (heap, stacks) rather than mapped files (code).
func (b *bench) memory() (atStart, peak, anon int64) {
	within(func(s *scope) {
		p := tfdriver.Start(s, b.plugin)
		pid := childPID(b.plugin)
		if pid == 0 {
			fail("no child process runs %s", b.plugin)
		}
		atStart = statusKB(pid, "VmHWM")
		_, d := p.GetSchema()
		must(d, "GetSchema")
		must(p.PrepareProviderConfig(b.provider), "PrepareProviderConfig")
		must(p.Configure(b.provider), "Configure")
		obj, cfg := b.createSite(p)
		obj, d = p.ReadResource(siteType, obj)
		must(d, "ReadResource")
		_, d = p.Plan(siteType, obj, cfg)
		must(d, "PlanResourceChange")
		peak = statusKB(pid, "VmHWM")
		anon = statusKB(pid, "RssAnon")
		if f := os.Getenv("BENCH_SMAPS"); f != "" {
			b, _ := os.ReadFile(fmt.Sprintf("/proc/%d/smaps", pid))
			os.WriteFile(f, b, 0o644)
		}
		p.Stop()
	})
	return atStart, peak, anon
}

// call is one RPC with its request made beforehand.
type call struct {
	name string
	do   func(context.Context) error
}

// roundTrip is the figures of one call.
type roundTrip struct {
	times []time.Duration // each call as the client saw it
	cpu   cpuUse          // the plug-in's CPU time per call (0: unknown)
}

// roundTrips times each call iters times over one connection, after a
// warm-up, and returns the figures by call name.
func (b *bench) roundTrips(iters int) map[string]roundTrip {
	out := map[string]roundTrip{}
	within(func(s *scope) {
		p := b.configured(s)
		pid := childPID(b.plugin)
		schema, _ := p.GetSchema()
		block := schema.Resources[siteType]
		obj, cfg := b.createSite(p)
		cfgVal, err := block.Object(cfg)
		if err != nil {
			fail("site configuration: %v", err)
		}
		enc := func(v cty.Value) *tfplugin5.DynamicValue {
			dv, err := tfdriver.Encode(v, block.Type)
			if err != nil {
				fail("encoding: %v", err)
			}
			return dv
		}
		create := &tfplugin5.PlanResourceChange_Request{TypeName: siteType,
			PriorState: enc(cty.NullVal(block.Type)), ProposedNewState: enc(cfgVal), Config: enc(cfgVal)}
		// Planning an unchanged configuration against the refreshed object:
		// what every later plan does for every resource.
		noop := &tfplugin5.PlanResourceChange_Request{TypeName: siteType,
			PriorState: enc(obj.Value), ProposedNewState: enc(obj.Value), Config: enc(cfgVal),
			PriorPrivate: obj.Private}
		health := healthpb.NewHealthClient(p.Conn)
		calls := []call{
			{"ping", func(c context.Context) error {
				_, err := health.Check(c, &healthpb.HealthCheckRequest{Service: "plugin"})
				return err
			}},
			{"schema", func(c context.Context) error {
				resp, err := p.RPC.GetSchema(c, &tfplugin5.GetProviderSchema_Request{})
				return answerErr(err, resp.GetDiagnostics())
			}},
			{"plan-create", func(c context.Context) error {
				resp, err := p.RPC.PlanResourceChange(c, create)
				return answerErr(err, resp.GetDiagnostics())
			}},
			{"plan-noop", func(c context.Context) error {
				resp, err := p.RPC.PlanResourceChange(c, noop)
				return answerErr(err, resp.GetDiagnostics())
			}},
		}
		for _, c := range calls {
			out[c.name] = timeCalls(c, iters, pid)
		}
	})
	return out
}

func timeCalls(c call, iters, pid int) roundTrip {
	ctx := context.Background()
	for i := 0; i < iters/10+10; i++ {
		if err := c.do(ctx); err != nil {
			fail("%s: %v", c.name, err)
		}
	}
	var cpu0 cpuSample
	if pid > 0 {
		cpu0 = sampleCPU(pid)
	}
	rt := roundTrip{times: make([]time.Duration, iters)}
	for i := range rt.times {
		t0 := time.Now()
		err := c.do(ctx)
		rt.times[i] = time.Since(t0)
		if err != nil {
			fail("%s: %v", c.name, err)
		}
	}
	if pid > 0 {
		rt.cpu = sampleCPU(pid).since(cpu0, iters)
	}
	return rt
}

// answerErr is the RPC's error or the answer's error diagnostics.
func answerErr(err error, diags []*tfplugin5.Diagnostic) error {
	if err != nil {
		return err
	}
	var errs []string
	for _, d := range diags {
		if d.Severity == tfplugin5.Diagnostic_ERROR {
			errs = append(errs, d.Summary+": "+d.Detail)
		}
	}
	if len(errs) > 0 {
		return fmt.Errorf("%s", strings.Join(errs, "; "))
	}
	return nil
}
