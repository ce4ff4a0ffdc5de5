package main

// ApplyResourceChange of site creates against the emulator, one at a time
// and many at once, with the service answering after a fixed delay.

import (
	"context"
	"encoding/json"
	"errors"
	"net/http"
	"sync"
	"time"

	"gen/tfplugin5"
	"tfdriver"

	"github.com/zclconf/go-cty/cty"
)

// log is what the emulator logged: requests, and the client connections
// ("address:port") they came over.
func (b *bench) log() (requests int, peers map[string]bool) {
	resp, err := http.Get(b.emu.URL + "/_emulator/requests")
	if err != nil {
		fail("emulator log: %v", err)
	}
	defer resp.Body.Close()
	var entries []struct {
		Peer string `json:"peer"`
	}
	if err := json.NewDecoder(resp.Body).Decode(&entries); err != nil {
		fail("emulator log: %v", err)
	}
	peers = map[string]bool{}
	for _, e := range entries {
		if e.Peer == "" {
			fail("the emulator does not log the peer of a request")
		}
		peers[e.Peer] = true
	}
	return len(entries), peers
}

// slowService makes every service request answer after delay.
func (b *bench) slowService(s *scope, delay time.Duration) {
	if delay > 0 {
		b.emu.Inject(s, tfdriver.Fault{Path: "/api/.*", Kind: "slow",
			Ms: int(delay / time.Millisecond), Count: 1 << 30})
	}
}

// plannedCreate plans a new site (with Terraform's checks) and returns the
// ApplyResourceChange request Terraform would send for it.
func (b *bench) plannedCreate(p *tfdriver.Provider) *tfplugin5.ApplyResourceChange_Request {
	schema, _ := p.GetSchema()
	block := schema.Resources[siteType]
	cfg := b.siteConfig()
	ch, d := p.Plan(siteType, tfdriver.Object{}, cfg)
	must(d, "PlanResourceChange")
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
	return &tfplugin5.ApplyResourceChange_Request{TypeName: siteType,
		PriorState: enc(cty.NullVal(block.Type)), PlannedState: enc(ch.Planned),
		Config: enc(cfgVal), PlannedPrivate: ch.PlannedPrivate}
}

// apply sends one planned create and fails on an error or a null result.
func apply(p *tfdriver.Provider, req *tfplugin5.ApplyResourceChange_Request) error {
	resp, err := p.RPC.ApplyResourceChange(context.Background(), req)
	if err := answerErr(err, resp.GetDiagnostics()); err != nil {
		return err
	}
	schema, _ := p.GetSchema()
	v, err := tfdriver.Decode(resp.NewState, schema.Resources[siteType].Type)
	if err == nil && (v.IsNull() || tfdriver.String(v, "id") == "") {
		err = errNoSite
	}
	return err
}

var errNoSite = errors.New("the apply returned no site")

// applyFigures are those of sequential creates on one plug-in process.
type applyFigures struct {
	times    []time.Duration // each ApplyResourceChange, as the client saw it
	cpu      cpuUse          // the plug-in's CPU time per apply (0: unknown)
	requests int             // service requests of one create
	conns    int             // connections the plug-in opened for all of them
}

// applies creates runs sites one after another (after two for warm-up); all
// are planned first, so that the plug-in's CPU time over the applies is
// theirs alone.
func (b *bench) applies(runs int, delay time.Duration) applyFigures {
	var f applyFigures
	within(func(s *scope) {
		b.emu.Reset(s)
		p := b.configured(s)
		pid := childPID(b.plugin)
		b.slowService(s, delay)
		reqs := make([]*tfplugin5.ApplyResourceChange_Request, runs+2)
		for i := range reqs {
			reqs[i] = b.plannedCreate(p)
		}
		_, seen := b.log()
		var cpu0 cpuSample
		for i, req := range reqs {
			if i == 2 && pid > 0 {
				cpu0 = sampleCPU(pid)
			}
			b.emu.ClearRequests(s)
			t0 := time.Now()
			err := apply(p, req)
			took := time.Since(t0)
			if err != nil {
				fail("ApplyResourceChange: %v", err)
			}
			n, peers := b.log()
			for peer := range peers {
				seen[peer] = true
			}
			if i >= 2 {
				f.times = append(f.times, took)
				f.requests = n
			}
		}
		if pid > 0 {
			f.cpu = sampleCPU(pid).since(cpu0, runs)
		}
		f.conns = len(seen)
	})
	return f
}

// concurrentFigures are those of rounds of creates applied all at once.
type concurrentFigures struct {
	walls    []time.Duration // from the start of a round until its last apply answered
	requests int             // service requests of one create
	conns    int             // connections the plug-in opened in all rounds
	total    int             // service requests in all rounds, Configure's included
}

// concurrent applies n planned creates at once, rounds times, on one
// plug-in process.
func (b *bench) concurrent(n, rounds int, delay time.Duration) concurrentFigures {
	var f concurrentFigures
	within(func(s *scope) {
		b.emu.Reset(s)
		p := b.configured(s)
		b.slowService(s, delay)
		for r := 0; r < rounds; r++ {
			reqs := make([]*tfplugin5.ApplyResourceChange_Request, n)
			for i := range reqs {
				reqs[i] = b.plannedCreate(p)
			}
			before, _ := b.log()
			errs := make([]error, n)
			start := make(chan struct{})
			var wg sync.WaitGroup
			for i := range reqs {
				wg.Add(1)
				go func(i int) {
					defer wg.Done()
					<-start
					errs[i] = apply(p, reqs[i])
				}(i)
			}
			time.Sleep(10 * time.Millisecond) // every goroutine waits at the start
			t0 := time.Now()
			close(start)
			wg.Wait()
			f.walls = append(f.walls, time.Since(t0))
			for _, err := range errs {
				if err != nil {
					fail("concurrent ApplyResourceChange: %v", err)
				}
			}
			after, peers := b.log()
			f.requests = (after - before) / n
			f.total, f.conns = after, len(peers)
		}
	})
	return f
}
