package e2e

// Faults of the service seen through the protocol, on one plug-in process as
// in one apply walk: each ends in the operation's error text, the process
// keeps serving, and what the apply returns matches what the service holds
// (an object created before the failure comes back with its ID).

import (
	"context"
	"fmt"
	"regexp"
	"sort"
	"strings"
	"testing"
	"time"

	"gen/tfplugin5"
	"tfdriver"
)

// The emulator's "html502" page.
const html502Page = "<html>\r\n<head><title>502 Bad Gateway</title></head>\r\n<body>\r\n" +
	"<center><h1>502 Bad Gateway</h1></center>\r\n</body>\r\n</html>\r\n"

// configured starts one plug-in process and configures it with the
// emulator's credentials.
func configured(t *testing.T) *tfdriver.Provider {
	t.Helper()
	p := tfdriver.Start(t, pluginBinary)
	cfg := tfdriver.Values{"api_id": apiID, "api_key": apiKey}
	if diags := append(p.PrepareProviderConfig(cfg), p.Configure(cfg)...); diags.HasError() {
		t.Fatal(diags.Err())
	}
	return p
}

// create plans cfg as a new object of typ and applies it on p. The object
// is what Terraform records (null when the plug-in returned none).
func create(p *tfdriver.Provider, typ string, cfg tfdriver.Values) (tfdriver.Object, tfdriver.Diags) {
	ch, diags := p.Plan(typ, tfdriver.Object{}, cfg)
	if diags.HasError() {
		return tfdriver.Object{}, diags
	}
	obj, d := p.ApplyResourceChange(typ, tfdriver.Object{}, ch.PlannedObject(), cfg)
	return obj, append(diags, d...)
}

// mustCreate is create that must succeed; it returns the new ID.
func mustCreate(t *testing.T, p *tfdriver.Provider, typ string, cfg tfdriver.Values) string {
	t.Helper()
	obj, diags := create(p, typ, cfg)
	if diags.HasError() {
		t.Fatalf("creating %s: %v", typ, diags.Err())
	}
	return tfdriver.String(obj.Value, "id")
}

// applied is what one apply returned.
type applied struct {
	obj   tfdriver.Object
	diags tfdriver.Diags
}

// heldIDs lists the IDs of the objects of typ the emulator holds (those of
// site 1001 for the types below a site).
func heldIDs(t *testing.T, typ string) []string {
	t.Helper()
	var ids []string
	switch typ {
	case "tessaro_site":
		for id := range emu.State(t)["sites"].(map[string]interface{}) {
			ids = append(ids, id)
		}
	case "tessaro_data_center":
		for _, dc := range emuDataCenters(t, "1001") {
			ids = append(ids, fmt.Sprint(dc.(map[string]interface{})["id"]))
		}
	case "tessaro_vorn_rule":
		for id := range emu.Site(t, "1001")["vorn_rules"].(map[string]interface{}) {
			ids = append(ids, id)
		}
	default:
		t.Fatalf("heldIDs: no case for %s", typ)
	}
	sort.Strings(ids)
	return ids
}

// wantSummary checks that diags hold exactly one error and that its text is
// want, or starts with want when prefix is set (a transport failure, whose
// cause is the transport's own text).
func wantSummary(t *testing.T, diags tfdriver.Diags, want string, prefix bool) {
	t.Helper()
	var errs []tfdriver.Diag
	for _, d := range diags {
		if d.Error {
			errs = append(errs, d)
		}
	}
	if len(errs) != 1 {
		t.Fatalf("%d errors, want one: %v", len(errs), diags.Err())
	}
	got := errs[0].Summary + errs[0].Detail
	ok := got == want
	if prefix {
		ok = strings.HasPrefix(got, want) && len(got) > len(want) && !strings.Contains(got, "\n")
	}
	if !ok {
		t.Errorf("error\n  %q\nwant (prefix %v)\n  %q", abridged(got), prefix, abridged(want))
	}
	noSecrets(t, "the error", got)
}

// matching is the logged requests that the fault matches (path and method;
// its form is not compared).
func matching(t *testing.T, f tfdriver.Fault) []tfdriver.Request {
	t.Helper()
	path := f.Path
	if !strings.HasPrefix(path, "/") {
		path = "/api/prov/v1/" + path
	}
	re := regexp.MustCompile("^(?:" + path + ")$")
	var out []tfdriver.Request
	for _, r := range emu.Requests(t) {
		if re.MatchString(r.Path) && (f.Method == "" || f.Method == r.Method) {
			out = append(out, r)
		}
	}
	return out
}

// abridged shortens a text for a message.
func abridged(s string) string {
	if len(s) > 300 {
		return fmt.Sprintf("%s... (%d bytes)", s[:300], len(s))
	}
	return s
}

// at is the fault for another path.
func at(f tfdriver.Fault, path string) tfdriver.Fault {
	f.Path = path
	return f
}

func TestServiceFaults(t *testing.T) {
	site := tfdriver.Values{"domain": "www.example.com"}
	dc := tfdriver.Values{"site_id": "1001", "name": "dc", "server_address": "203.0.113.5"}
	rule := tfdriver.Values{"site_id": "1001", "name": "block", "action": "RULE_ACTION_BLOCK", "filter": ""}
	v1 := emu.URL + "/api/prov/v1/"
	rules := `/api/prov/v2/sites/\d+/rules`
	truncated := tfdriver.Fault{Kind: "body", Body: `{"res":0,"site_id":1001,"DCs":[`}
	hugePage := tfdriver.Fault{Kind: "body", Status: 502, ContentType: "text/html",
		Body: "<html><body>" + strings.Repeat("busy ", 4<<20) + "</body></html>"}
	hugeError := `{"res":1,"res_message":"` + strings.Repeat("too busy ", 20<<20/9) + `"}`

	cases := []struct {
		name   string
		typ    string
		cfg    tfdriver.Values
		fault  tfdriver.Fault // Path below /api/prov/v1/ unless absolute
		want   string
		prefix bool   // want is followed by the transport's text
		id     string // the ID of what the apply returns, "" for nothing
	}{
		// The site's first call fails: nothing exists, nothing is recorded.
		{"site add html502", "tessaro_site", site, tfdriver.Fault{Path: "sites/add", Kind: "html502"},
			"Error parsing add site JSON response for domain www.example.com: json: invalid character at offset 1", false, ""},
		{"site add truncated", "tessaro_site", site, at(truncated, "sites/add"),
			"Error parsing add site JSON response for domain www.example.com: unexpected end of JSON input", false, ""},
		{"site add closed", "tessaro_site", site, tfdriver.Fault{Path: "sites/add", Kind: "close"},
			`Error adding site for domain www.example.com: Post "` + v1 + `sites/add": `, true, ""},
		{"site add huge page", "tessaro_site", site, at(hugePage, "sites/add"),
			"Error parsing add site JSON response for domain www.example.com: json: invalid character at offset 1", false, ""},
		// The read after the add fails: the site exists and is recorded.
		{"site read html502", "tessaro_site", site, tfdriver.Fault{Path: "sites/status", Kind: "html502"},
			"Error parsing site status JSON response for domain www.example.com (site id: 1001): json: invalid character at offset 1", false, "1001"},
		{"site read truncated", "tessaro_site", site, at(truncated, "sites/status"),
			"Error parsing site status JSON response for domain www.example.com (site id: 1001): unexpected end of JSON input", false, "1001"},
		{"site read closed", "tessaro_site", site, tfdriver.Fault{Path: "sites/status", Kind: "close"},
			`Error getting site status for domain www.example.com (site id: 1001): Post "` + v1 + `sites/status": `, true, "1001"},
		{"site read huge error", "tessaro_site", site, tfdriver.Fault{Path: "sites/status", Kind: "body", Body: hugeError},
			"Error from Tessaro service when getting site status for domain www.example.com (site id: 1001): " + hugeError, false, "1001"},
		// Data centers: the add's texts carry the answer; its transport text
		// has the service wording.
		{"data center add html502", "tessaro_data_center", dc, tfdriver.Fault{Path: "sites/dataCenters/add", Kind: "html502"},
			"Error parsing add data center JSON response for siteID 1001: json: invalid character at offset 1\nresponse: " + html502Page, false, ""},
		{"data center add closed", "tessaro_data_center", dc, tfdriver.Fault{Path: "sites/dataCenters/add", Kind: "close"},
			`Error from Tessaro service when adding data center for siteID 1001: Post "` + v1 + `sites/dataCenters/add": `, true, ""},
		{"data center list truncated", "tessaro_data_center", dc, at(truncated, "sites/dataCenters/list"),
			"Error parsing data centers list JSON response for siteID: 1001 unexpected end of JSON input\nresponse: " + truncated.Body, false, "1002"},
		{"data center list huge page", "tessaro_data_center", dc, at(hugePage, "sites/dataCenters/list"),
			"Error parsing data centers list JSON response for siteID: 1001 json: invalid character at offset 1\nresponse: " + hugePage.Body, false, "1002"},
		// Vorn Rules (version 2): the status code decides, the body follows.
		{"vorn rule add html502", "tessaro_vorn_rule", rule, tfdriver.Fault{Path: rules, Method: "POST", Kind: "html502"},
			"Error status code 502 from Tessaro service when adding Vorn Rule for Site ID 1001: " + html502Page, false, ""},
		{"vorn rule add closed", "tessaro_vorn_rule", rule, tfdriver.Fault{Path: rules, Method: "POST", Kind: "close"},
			`Error from Tessaro service when adding Vorn Rule for Site ID 1001: Post "` + emu.URL + `/api/prov/v2/sites/1001/rules": `, true, ""},
		{"vorn rule read truncated", "tessaro_vorn_rule", rule, tfdriver.Fault{Path: rules + `/\d+`, Method: "GET", Kind: "body", Body: `{"rule_id":1002,"name":"blo`},
			"Error parsing Vorn Rule 1002 JSON response for Site ID 1001: unexpected end of JSON input\nresponse: " + `{"rule_id":1002,"name":"blo`, false, "1002"},
	}
	for _, c := range cases {
		t.Run(c.name, func(t *testing.T) {
			emu.Reset(t)
			p := configured(t)
			if c.typ != "tessaro_site" {
				mustCreate(t, p, "tessaro_site", site)
			}
			before := heldIDs(t, c.typ)
			emu.ClearRequests(t)
			emu.Inject(t, c.fault)

			obj, diags := create(p, c.typ, c.cfg)
			wantSummary(t, diags, c.want, c.prefix)
			if got := tfdriver.String(obj.Value, "id"); got != c.id || obj.Value.IsNull() != (c.id == "") {
				t.Errorf("the apply returned %s, want ID %q", tfdriver.Show(obj.Value), c.id)
			}
			want := before
			if c.id != "" {
				want = append(append([]string{}, before...), c.id)
			}
			if got := heldIDs(t, c.typ); strings.Join(got, ",") != strings.Join(want, ",") {
				t.Errorf("the service holds %s %v, want %v", c.typ, got, want)
			}
			if sent := len(matching(t, c.fault)); sent != 1 {
				t.Errorf("%d requests to the failing operation, want 1 (nothing is retried)", sent)
			}

			// The same process serves on: the recorded object reads back
			// whole, or a new create succeeds.
			if err := p.Ping(); err != nil || p.Exited() {
				t.Fatalf("the plug-in is gone: %v", err)
			}
			if c.id != "" {
				read, diags := p.ReadResource(c.typ, obj)
				if diags.HasError() || tfdriver.String(read.Value, "id") != c.id {
					t.Errorf("reading the recorded object: %v, got %s", diags.Err(), tfdriver.Show(read.Value))
				}
			} else {
				mustCreate(t, p, c.typ, c.cfg)
			}
			noSecrets(t, "plug-in stderr", p.Stderr())
		})
	}
}

// stopSummary is the error of a call that Terraform's Stop ended or refused.
const stopSummary = "Terraform stopped the operation"

// wantStopped checks that diags hold exactly one error, the stop error.
func wantStopped(t *testing.T, diags tfdriver.Diags) {
	t.Helper()
	var errs []tfdriver.Diag
	for _, d := range diags {
		if d.Error {
			errs = append(errs, d)
		}
	}
	if len(errs) != 1 || errs[0].Summary != stopSummary {
		t.Errorf("want the one error %q, got %v", stopSummary, diags.Err())
	}
}

// stopWhenSent waits until the emulator has received a request that f
// matches (failing if the call under test, which reports on done, ends
// first) and then sends Stop as Terraform does on the first interrupt.
func stopWhenSent[T any](t *testing.T, p *tfdriver.Provider, f tfdriver.Fault, done <-chan T) {
	t.Helper()
	for len(matching(t, f)) == 0 {
		select {
		case r := <-done:
			t.Fatalf("the call ended before the slow request: %v", r)
		case <-time.After(20 * time.Millisecond):
		}
	}
	ctx, cancel := context.WithTimeout(context.Background(), 10*time.Second)
	defer cancel()
	if resp, err := p.RPC.Stop(ctx, &tfplugin5.Stop_Request{}); err != nil || resp.Error != "" {
		t.Fatalf("Stop: %v %v", resp, err)
	}
}

// Terraform sends Stop on the first interrupt of an apply and then waits
// for the calls in flight. A change already begun runs to its end, every
// request included, so that what Terraform records is what the service
// holds; a change that arrives after the Stop sends nothing.
func TestStopLetsChangesInFlightEnd(t *testing.T) {
	const slow = 1500 * time.Millisecond
	site := tfdriver.Values{"domain": "www.example.com", "acceleration_level": "aggressive"}
	rule := tfdriver.Values{"site_id": "1001", "name": "block", "action": "RULE_ACTION_BLOCK", "filter": ""}
	cases := []struct {
		name  string
		typ   string
		cfg   tfdriver.Values
		fault tfdriver.Fault
		id    string
	}{
		{"site add", "tessaro_site", site, tfdriver.Fault{Path: "sites/add"}, "1001"},
		{"site setting", "tessaro_site", site, tfdriver.Fault{Path: "sites/configure"}, "1001"},
		{"site read-back", "tessaro_site", site, tfdriver.Fault{Path: "sites/status"}, "1001"},
		{"vorn rule read-back", "tessaro_vorn_rule", rule,
			tfdriver.Fault{Path: `/api/prov/v2/sites/\d+/rules/\d+`, Method: "GET"}, "1002"},
	}
	for _, c := range cases {
		t.Run(c.name, func(t *testing.T) {
			emu.Reset(t)
			p := configured(t)
			if c.typ != "tessaro_site" {
				mustCreate(t, p, "tessaro_site", tfdriver.Values{"domain": "www.example.com"})
			}
			emu.ClearRequests(t)
			c.fault.Kind, c.fault.Ms = "slow", int(slow/time.Millisecond)
			emu.Inject(t, c.fault)

			done := make(chan applied, 1)
			go func() {
				obj, diags := create(p, c.typ, c.cfg)
				done <- applied{obj, diags}
			}()
			stopWhenSent(t, p, c.fault, done)
			r := <-done
			if r.diags.HasError() {
				t.Fatalf("the apply failed after Stop: %v", r.diags.Err())
			}
			if got := tfdriver.String(r.obj.Value, "id"); got != c.id {
				t.Fatalf("the apply returned %s, want ID %q", tfdriver.Show(r.obj.Value), c.id)
			}
			if got := heldIDs(t, c.typ); strings.Join(got, ",") != c.id {
				t.Errorf("the service holds %s %v, want [%s]", c.typ, got, c.id)
			}
			if c.typ == "tessaro_site" {
				settings, _ := emu.Site(t, c.id)["settings"].(map[string]interface{})
				if settings["acceleration_level"] != "aggressive" {
					t.Errorf("the service holds the settings %v", settings)
				}
			}
			// What the apply returned is what the service holds: a read
			// after the Stop is served and changes nothing.
			read, diags := p.ReadResource(c.typ, r.obj)
			if diags.HasError() || !read.Value.RawEquals(r.obj.Value) {
				t.Errorf("reading after Stop: %v\n got %s\nwant %s", diags.Err(), tfdriver.Show(read.Value), tfdriver.Show(r.obj.Value))
			}

			emu.ClearRequests(t)
			obj, diags := create(p, c.typ, c.cfg)
			wantStopped(t, diags)
			if !obj.Value.IsNull() {
				t.Errorf("a create after Stop returned %s", tfdriver.Show(obj.Value))
			}
			if ops := emu.Ops(t); len(ops) != 0 {
				t.Errorf("a create after Stop sent %v", ops)
			}
		})
	}
}

// What only reads ends at once on Stop, so that an interrupted plan ends
// while its refresh waits on a slow service; the process serves on.
func TestStopEndsSlowReads(t *testing.T) {
	const slow = 20 * time.Second
	creds := tfdriver.Values{"api_id": apiID, "api_key": apiKey}
	cases := []struct {
		name  string
		fault tfdriver.Fault
		call  func(p *tfdriver.Provider, site tfdriver.Object) tfdriver.Diags
	}{
		{"refresh", tfdriver.Fault{Path: "sites/status"}, func(p *tfdriver.Provider, site tfdriver.Object) tfdriver.Diags {
			_, diags := p.ReadResource("tessaro_site", site)
			return diags
		}},
		{"data source", tfdriver.Fault{Path: "sites/status"}, func(p *tfdriver.Provider, _ tfdriver.Object) tfdriver.Diags {
			_, diags := p.ReadDataSource("tessaro_site", tfdriver.Values{"site_id": 1001})
			return diags
		}},
		{"account check", tfdriver.Fault{Path: "account"}, func(p *tfdriver.Provider, _ tfdriver.Object) tfdriver.Diags {
			return p.Configure(creds)
		}},
	}
	for _, c := range cases {
		t.Run(c.name, func(t *testing.T) {
			emu.Reset(t)
			p := configured(t)
			site, diags := create(p, "tessaro_site", tfdriver.Values{"domain": "www.example.com"})
			if diags.HasError() {
				t.Fatal(diags.Err())
			}
			emu.ClearRequests(t)
			c.fault.Kind, c.fault.Ms = "slow", int(slow/time.Millisecond)
			emu.Inject(t, c.fault)

			done := make(chan tfdriver.Diags, 1)
			go func() { done <- c.call(p, site) }()
			stopWhenSent(t, p, c.fault, done)
			select {
			case diags := <-done:
				wantStopped(t, diags)
			case <-time.After(time.Second):
				t.Fatalf("the %s still waits a second after Stop", c.name)
			}
			if sent := len(matching(t, c.fault)); sent != 1 {
				t.Errorf("%d requests to the slow operation, want 1", sent)
			}
			if diags := c.call(p, site); diags.HasError() {
				t.Errorf("the same call after Stop: %v", diags.Err())
			}
		})
	}
}
