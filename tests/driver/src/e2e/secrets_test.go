package e2e

// Secrets never leave the plug-in: through a lifecycle of every resource
// type, failures included, neither the credentials nor a certificate's
// private key or passphrase shows up in stderr, in a diagnostic or in a
// state. (The certificate text itself is kept in the state as configured.)

import (
	"bytes"
	"encoding/base64"
	"encoding/json"
	"net/http"
	"net/url"
	"strings"
	"testing"

	"tfdriver"

	"github.com/zclconf/go-cty/cty"
)

// Distinctive secrets, with characters that every encoding on the way
// (form, query, path) changes, so that an encoded leak is found too.
const (
	secretID   = "sec id/é+&=7a41"
	secretKey  = "sec key?#%&+ü 93be"
	secretPEM  = "-----BEGIN ENCRYPTED PRIVATE KEY-----\nMIIFsecretKEYmaterial7d3e\n-----END ENCRYPTED PRIVATE KEY-----\n"
	secretPass = "pass phrase+&=é 5c2b"
)

// leakForms are the texts that must not appear: each secret as it is and
// as the encodings on the way write it.
func leakForms() []string {
	var out []string
	for _, s := range []string{secretID, secretKey, secretPass, "MIIFsecretKEYmaterial7d3e"} {
		q := url.QueryEscape(s)
		out = append(out, s, q, strings.ReplaceAll(q, "+", "%20"), base64.StdEncoding.EncodeToString([]byte(s)))
	}
	return append(out, base64.StdEncoding.EncodeToString([]byte(strings.TrimSpace(secretPEM))))
}

// setCredentials makes the emulator accept other credentials until the next
// reset.
func setCredentials(t *testing.T, id, key string) {
	t.Helper()
	body, _ := json.Marshal(map[string]string{"api_id": id, "api_key": key})
	resp, err := http.Post(emu.URL+"/_emulator/credentials", "application/json", bytes.NewReader(body))
	if err != nil {
		t.Fatal(err)
	}
	resp.Body.Close()
	if resp.StatusCode != 200 {
		t.Fatalf("setting the emulator's credentials: status %d", resp.StatusCode)
	}
}

func TestSecretsStayInside(t *testing.T) {
	// ids are the objects a lifecycle builds on; the functions below get
	// them and, for import, the new object's ID.
	type ids struct {
		site, dc string
		siteN    int64 // the site ID where the schema has a number
	}
	cases := []struct {
		addr     string
		needsDC  bool
		cfg      func(ids) tfdriver.Values
		changed  func(ids) tfdriver.Values // nil: nothing to update in place
		importID func(ids, string) string
	}{
		{siteAddr, false,
			func(ids) tfdriver.Values { return tfdriver.Values{"domain": "www.example.org"} },
			func(ids) tfdriver.Values { return tfdriver.Values{"domain": "www.example.org", "active": "bypass"} },
			func(_ ids, id string) string { return id }},
		{aclAddr, false,
			func(o ids) tfdriver.Values {
				return tfdriver.Values{"site_id": o.siteN, "rule_id": "api.acl.blacklisted_ips", "ips": "192.0.2.1"}
			},
			func(o ids) tfdriver.Values {
				return tfdriver.Values{"site_id": o.siteN, "rule_id": "api.acl.blacklisted_ips", "ips": "192.0.2.2"}
			},
			func(o ids, id string) string { return o.site + "/" + id }},
		{wafAddr, false,
			func(o ids) tfdriver.Values {
				return tfdriver.Values{"site_id": o.siteN, "rule_id": "api.threats.backdoor", "security_rule_action": "api.threats.action.alert"}
			},
			func(o ids) tfdriver.Values {
				return tfdriver.Values{"site_id": o.siteN, "rule_id": "api.threats.backdoor", "security_rule_action": "api.threats.action.disabled"}
			},
			func(o ids, id string) string { return o.site + "/" + id }},
		{exceptionAddr, false,
			func(o ids) tfdriver.Values {
				return tfdriver.Values{"site_id": o.siteN, "rule_id": "api.threats.sql_injection", "ips": "192.0.2.1"}
			},
			func(o ids) tfdriver.Values {
				return tfdriver.Values{"site_id": o.siteN, "rule_id": "api.threats.sql_injection", "ips": "192.0.2.2"}
			},
			func(o ids, id string) string { return o.site + "/api.threats.sql_injection/" + id }},
		{vornRuleAddr, false,
			func(o ids) tfdriver.Values {
				return tfdriver.Values{"site_id": o.site, "name": "block", "action": "RULE_ACTION_BLOCK", "filter": ""}
			},
			func(o ids) tfdriver.Values {
				return tfdriver.Values{"site_id": o.site, "name": "block all", "action": "RULE_ACTION_BLOCK", "filter": ""}
			},
			func(o ids, id string) string { return o.site + "/" + id }},
		{dcAddr, false,
			func(o ids) tfdriver.Values {
				return tfdriver.Values{"site_id": o.site, "name": "second", "server_address": "203.0.113.7"}
			},
			func(o ids) tfdriver.Values {
				return tfdriver.Values{"site_id": o.site, "name": "second dc", "server_address": "203.0.113.7"}
			},
			func(o ids, id string) string { return o.site + "/" + id }},
		{serverAddr, true,
			func(o ids) tfdriver.Values {
				return tfdriver.Values{"site_id": o.site, "dc_id": o.dc, "server_address": "203.0.113.8"}
			},
			func(o ids) tfdriver.Values {
				return tfdriver.Values{"site_id": o.site, "dc_id": o.dc, "server_address": "203.0.113.9"}
			},
			func(o ids, id string) string { return o.site + "/" + o.dc + "/" + id }},
		{certAddr, false,
			func(o ids) tfdriver.Values {
				return tfdriver.Values{"site_id": o.site, "certificate": certText, "private_key": secretPEM, "passphrase": secretPass}
			},
			// The same secrets in their write-only form: an update in place.
			func(o ids) tfdriver.Values {
				return tfdriver.Values{"site_id": o.site, "certificate": certText, "private_key_wo": secretPEM,
					"passphrase_wo": secretPass, "private_key_wo_version": 1}
			},
			func(o ids, _ string) string { return o.site }},
	}
	// Any resource operation (the credential check aside).
	const anyOp = `/api/prov/(v1/sites|v2/sites)/.*`
	provider := tfdriver.Values{"api_id": secretID, "api_key": secretKey}
	for _, c := range cases {
		t.Run(typeOf(c.addr), func(t *testing.T) {
			emu.Reset(t)
			setCredentials(t, secretID, secretKey)
			ws := tfdriver.NewWorkspace(t, pluginBinary, provider)
			other := tfdriver.NewWorkspace(t, pluginBinary, provider)
			var watch secretWatch
			var texts []string
			// step runs one command; a failure must come exactly when a
			// fault was injected.
			step := func(name string, fault *tfdriver.Fault, run func() (*tfdriver.Result, error)) *tfdriver.Result {
				t.Helper()
				if fault != nil {
					fault.Path = anyOp
					emu.Inject(t, *fault)
				}
				res, err := run()
				watch.add(t, res)
				if res != nil {
					texts = append(texts, res.Diags.String())
				}
				if fault == nil && err != nil {
					t.Fatalf("%s: %v", name, err)
				}
				if fault != nil && err == nil {
					t.Fatalf("%s: no error, want one", name)
				}
				return res
			}
			apply := func(cfg tfdriver.Values) func() (*tfdriver.Result, error) {
				return func() (*tfdriver.Result, error) { return ws.Apply(c.addr, cfg) }
			}

			var o ids
			if c.addr != siteAddr {
				o.site = createSite(t, ws, "tessaro_site.s", "www.example.com")
				o.siteN = mustInt(t, o.site)
			}
			if c.needsDC {
				o.dc = createDataCenter(t, ws, o.site)
			}
			step("create without an answer", &tfdriver.Fault{Kind: "close"}, apply(c.cfg(o)))
			id := tfdriver.String(step("create", nil, apply(c.cfg(o))).State, "id")
			step("refresh from an error page", &tfdriver.Fault{Kind: "html502"},
				func() (*tfdriver.Result, error) { return ws.Refresh(c.addr) })
			step("refresh refused", &tfdriver.Fault{Kind: "body", Status: 500, Body: `{"res":1,"res_message":"failed"}`},
				func() (*tfdriver.Result, error) { return ws.Refresh(c.addr) })
			wantNoChanges(t, ws, c.addr, c.cfg(o))
			if c.changed != nil {
				step("update", nil, apply(c.changed(o)))
				wantNoChanges(t, ws, c.addr, c.changed(o))
			}
			step("import", nil, func() (*tfdriver.Result, error) { return other.Import(c.addr, c.importID(o, id)) })
			step("destroy with a failing call", &tfdriver.Fault{Kind: "body", Status: 500, Body: `{"res":1,"res_message":"failed"}`},
				func() (*tfdriver.Result, error) { return ws.Destroy(c.addr) })
			step("destroy", nil, func() (*tfdriver.Result, error) { return ws.Destroy(c.addr) })

			stderr := ws.Stderr() + other.Stderr()
			if !strings.Contains(stderr, "[DEBUG]") {
				t.Fatal("no stderr captured")
			}
			noLeaks(t, "the plug-in's stderr", stderr)
			noLeaks(t, "a diagnostic", texts...)
			noLeaks(t, "a state", watch.states...)
		})
	}
}

func typeOf(addr string) string { return strings.SplitN(addr, ".", 2)[0] }

// The data sources write no credential anywhere: not in stderr, a
// diagnostic (the service's failures included, in a check block too) or a
// result.
func TestSecretsStayInsideDataSources(t *testing.T) {
	emu.Reset(t)
	setCredentials(t, secretID, secretKey)
	ws := tfdriver.NewWorkspace(t, pluginBinary, tfdriver.Values{"api_id": secretID, "api_key": secretKey})
	siteID := createSite(t, ws, "tessaro_site.s", "www.example.com")
	ws.Data = map[string]tfdriver.Values{
		"tessaro_site.d":         {"site_id": mustInt(t, siteID)},
		"tessaro_data_centers.d": {"site_id": siteID},
	}
	ws.Checks = []tfdriver.Check{{Name: "up", DataAddr: "tessaro_site.c",
		DataConfig: tfdriver.Values{"site_id": mustInt(t, siteID)},
		Assert:     func(cty.Value) bool { return true }}}
	var texts []string
	for _, fault := range []*tfdriver.Fault{
		nil,
		{Path: "sites/(status|dataCenters/list)", Kind: "html502"},
		{Path: "sites/(status|dataCenters/list)", Kind: "body", Status: 500, Body: `{"res":1,"res_message":"failed"}`},
		{Path: "sites/(status|dataCenters/list)", Kind: "close"},
	} {
		if fault != nil {
			fault.Count = 3
			emu.Inject(t, *fault)
		}
		res, err := ws.PlanData()
		if (err != nil) != (fault != nil) {
			t.Fatalf("fault %v: error %v", fault, err)
		}
		texts = append(texts, res.Diags.String())
		for _, addr := range []string{"tessaro_site.d", "tessaro_data_centers.d", "tessaro_site.c"} {
			texts = append(texts, tfdriver.Show(ws.DataState(addr)))
		}
	}
	if !strings.Contains(texts[1], "www.example.com") {
		t.Fatalf("no result captured: %s", abridged(texts[1]))
	}
	noLeaks(t, "the plug-in's stderr", ws.Stderr())
	noLeaks(t, "a diagnostic or result", texts...)
}

// noLeaks fails the test for every secret (in any of its encoded forms)
// that one of the texts holds.
func noLeaks(t *testing.T, what string, texts ...string) {
	t.Helper()
	for _, leak := range leakForms() {
		for _, text := range texts {
			if strings.Contains(text, leak) {
				t.Errorf("%s holds %q: %s", what, leak, abridged(text))
			}
		}
	}
}
