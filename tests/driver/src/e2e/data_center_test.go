package e2e

// tessaro_data_center and tessaro_data_center_server against the emulator.

import (
	"fmt"
	"reflect"
	"strings"
	"testing"

	"tfdriver"
)

const (
	dcAddr     = "tessaro_data_center.dc"
	serverAddr = "tessaro_data_center_server.srv"
)

// expectOps checks the operations the emulator received since the last call
// (credential checks aside) and clears the log.
func expectOps(t *testing.T, step string, want ...string) {
	t.Helper()
	if got := emu.Ops(t); !reflect.DeepEqual(got, want) {
		t.Errorf("%s: requests %q, want %q", step, got, want)
	}
	emu.ClearRequests(t)
}

// formsOf returns the forms of the logged requests to op, oldest first.
func formsOf(t *testing.T, op string) []map[string]string {
	t.Helper()
	var forms []map[string]string
	for _, r := range emu.Requests(t) {
		if r.Op() == op {
			forms = append(forms, r.Form)
		}
	}
	return forms
}

// expectForm checks that op was sent once, with exactly these fields
// beside the credentials.
func expectForm(t *testing.T, op string, want map[string]string) {
	t.Helper()
	forms := formsOf(t, op)
	if len(forms) != 1 {
		t.Fatalf("%d requests to %s, want 1", len(forms), op)
	}
	full := map[string]string{"api_id": apiID, "api_key": apiKey}
	for k, v := range want {
		full[k] = v
	}
	if !reflect.DeepEqual(forms[0], full) {
		t.Errorf("%s form %v, want %v", op, forms[0], full)
	}
}

func noChanges(t *testing.T, ws *tfdriver.Workspace, step, addr string, cfg tfdriver.Values) {
	t.Helper()
	res, err := ws.Plan(addr, cfg)
	if err != nil {
		t.Fatalf("plan after %s: %v", step, err)
	}
	if res.Action != tfdriver.NoOp {
		t.Fatalf("plan after %s: action %s (prior %s, planned %s)", step, res.Action,
			tfdriver.Show(res.Prior), tfdriver.Show(res.Planned))
	}
	emu.ClearRequests(t)
}

func mustApply(t *testing.T, ws *tfdriver.Workspace, step, addr string, cfg tfdriver.Values, action tfdriver.Action) *tfdriver.Result {
	t.Helper()
	res, err := ws.Apply(addr, cfg)
	if err != nil {
		t.Fatalf("%s: %v", step, err)
	}
	if res.Action != action {
		t.Fatalf("%s: action %s, want %s", step, res.Action, action)
	}
	return res
}

// emuDataCenters is the emulator's "DCs" list of a site.
func emuDataCenters(t *testing.T, siteID string) []interface{} {
	t.Helper()
	dcs, _ := emu.Site(t, siteID)["data_centers"].([]interface{})
	return dcs
}

// createDataCenter applies a data center with the defaults and returns its ID.
func createDataCenter(t *testing.T, ws *tfdriver.Workspace, siteID string) string {
	t.Helper()
	res := mustApply(t, ws, "create data center", dcAddr,
		tfdriver.Values{"site_id": siteID, "name": "main dc", "server_address": "203.0.113.5"}, tfdriver.Create)
	emu.ClearRequests(t)
	return tfdriver.String(res.State, "id")
}

func TestDataCenterLifecycle(t *testing.T) {
	ws := newWorkspace(t)
	siteID := createSite(t, ws, "tessaro_site.s", "www.example.com")

	// Create with the defaults: the add, then the edit that applies is_enabled
	// and is_standby, then the read.
	cfg := tfdriver.Values{"site_id": siteID, "name": "main dc", "server_address": "203.0.113.5"}
	if _, err := ws.Validate(dcAddr, cfg); err != nil {
		t.Fatal(err)
	}
	emu.ClearRequests(t)
	res := mustApply(t, ws, "create", dcAddr, cfg, tfdriver.Create)
	dcID := tfdriver.String(res.State, "id")
	if got := emu.Ops(t); !reflect.DeepEqual(got, []string{"sites/dataCenters/add", "sites/dataCenters/edit", "sites/dataCenters/list"}) {
		t.Errorf("create: requests %q", got)
	}
	addBody := fmt.Sprintf("api_id=%s&api_key=%s&is_content=&is_standby=false&name=main+dc&server_address=203.0.113.5&site_id=%s", apiID, apiKey, siteID)
	for _, r := range emu.Requests(t) {
		if r.Op() == "sites/dataCenters/add" && r.Body != addBody {
			t.Errorf("add body %q, want %q", r.Body, addBody)
		}
	}
	expectForm(t, "sites/dataCenters/edit", map[string]string{"dc_id": dcID, "name": "main dc",
		"is_standby": "false", "is_enabled": "true"})
	tfdriver.Expect(t, res.State, tfdriver.Values{"site_id": siteID, "name": "main dc",
		"server_address": "203.0.113.5", "is_enabled": "true", "is_standby": "false", "is_content": "false"})
	for _, line := range []string{
		fmt.Sprintf("[INFO] Updating data center datacenter_id (%s) with is_enabled (true)\n", dcID),
		fmt.Sprintf("[INFO] Updating data center datacenter_id (%s) with is_standby (false)\n", dcID),
	} {
		if !strings.Contains(ws.Stderr(), line) {
			t.Errorf("stderr lacks %q", line)
		}
	}
	emu.ClearRequests(t)
	noChanges(t, ws, "create", dcAddr, cfg)

	// Update in place: one edit with every setting, not read back.
	cfg = tfdriver.Values{"site_id": siteID, "name": "renamed dc", "server_address": "203.0.113.5",
		"is_standby": "true", "is_content": "true", "is_enabled": "false"}
	res = mustApply(t, ws, "update", dcAddr, cfg, tfdriver.Update)
	expectForm(t, "sites/dataCenters/edit", map[string]string{"dc_id": dcID, "name": "renamed dc",
		"is_standby": "true", "is_content": "true", "is_enabled": "false"})
	expectOps(t, "update", "sites/dataCenters/list", "sites/dataCenters/edit")
	tfdriver.Expect(t, res.State, tfdriver.Values{"id": dcID, "name": "renamed dc", "is_standby": "true"})
	noChanges(t, ws, "update", dcAddr, cfg)

	// Import from another working directory, by site_id/dc_id.
	ws2 := newWorkspaceKeepingEmulator(t)
	res, err := ws2.Import(dcAddr, siteID+"/"+dcID)
	if err != nil {
		t.Fatal(err)
	}
	tfdriver.Expect(t, res.State, tfdriver.Values{"id": dcID, "site_id": siteID, "name": "renamed dc",
		"server_address": "203.0.113.5", "is_enabled": "false", "is_standby": "true", "is_content": "true"})
	expectOps(t, "import", "sites/dataCenters/list")
	noChanges(t, ws2, "import", dcAddr, cfg)

	// Destroy.
	if res, err := ws.Destroy(dcAddr); err != nil || !res.State.IsNull() {
		t.Fatalf("destroy: %v", err)
	}
	expectForm(t, "sites/dataCenters/delete", map[string]string{"dc_id": dcID})
	expectOps(t, "destroy", "sites/dataCenters/list", "sites/dataCenters/delete")
	if dcs := emuDataCenters(t, siteID); len(dcs) != 0 {
		t.Errorf("data centers left after destroy: %v", dcs)
	}
	noSecrets(t, "plug-in stderr", ws.Stderr())
}

func TestDataCenterServerLifecycle(t *testing.T) {
	ws := newWorkspace(t)
	siteID := createSite(t, ws, "tessaro_site.s", "www.example.com")
	dcID := createDataCenter(t, ws, siteID)

	// Create with the defaults: the add, the edit that applies is_enabled,
	// the read.
	cfg := tfdriver.Values{"dc_id": dcID, "site_id": siteID, "server_address": "203.0.113.6"}
	res := mustApply(t, ws, "create", serverAddr, cfg, tfdriver.Create)
	serverID := tfdriver.String(res.State, "id")
	expectForm(t, "sites/dataCenters/servers/add", map[string]string{"dc_id": dcID,
		"server_address": "203.0.113.6", "is_standby": "false"})
	expectForm(t, "sites/dataCenters/servers/edit", map[string]string{"server_id": serverID,
		"server_address": "203.0.113.6", "is_standby": "false", "is_enabled": "true"})
	expectOps(t, "create", "sites/dataCenters/servers/add", "sites/dataCenters/servers/edit", "sites/dataCenters/list")
	tfdriver.Expect(t, res.State, tfdriver.Values{"dc_id": dcID, "site_id": siteID,
		"server_address": "203.0.113.6", "is_enabled": "true", "is_standby": "false"})
	line := fmt.Sprintf("[INFO] Updating data center server server_id (%s) with is_enabled (true)\n", serverID)
	if !strings.Contains(ws.Stderr(), line) {
		t.Errorf("stderr lacks %q", line)
	}
	noChanges(t, ws, "create", serverAddr, cfg)

	// Update in place.
	cfg = tfdriver.Values{"dc_id": dcID, "site_id": siteID, "server_address": "backup.example.com",
		"is_standby": "true", "is_enabled": "false"}
	res = mustApply(t, ws, "update", serverAddr, cfg, tfdriver.Update)
	expectForm(t, "sites/dataCenters/servers/edit", map[string]string{"server_id": serverID,
		"server_address": "backup.example.com", "is_standby": "true", "is_enabled": "false"})
	expectOps(t, "update", "sites/dataCenters/list", "sites/dataCenters/servers/edit")
	noChanges(t, ws, "update", serverAddr, cfg)

	// Import by site_id/dc_id/server_id.
	ws2 := newWorkspaceKeepingEmulator(t)
	res, err := ws2.Import(serverAddr, siteID+"/"+dcID+"/"+serverID)
	if err != nil {
		t.Fatal(err)
	}
	tfdriver.Expect(t, res.State, tfdriver.Values{"id": serverID, "dc_id": dcID, "site_id": siteID,
		"server_address": "backup.example.com", "is_standby": "true", "is_enabled": "false"})
	expectOps(t, "import", "sites/dataCenters/list")
	noChanges(t, ws2, "import", serverAddr, cfg)

	// Destroy: the data center keeps its first server.
	if res, err := ws.Destroy(serverAddr); err != nil || !res.State.IsNull() {
		t.Fatalf("destroy: %v", err)
	}
	expectForm(t, "sites/dataCenters/servers/delete", map[string]string{"server_id": serverID})
	expectOps(t, "destroy", "sites/dataCenters/list", "sites/dataCenters/servers/delete")
	servers := emuDataCenters(t, siteID)[0].(map[string]interface{})["servers"].([]interface{})
	if len(servers) != 1 || servers[0].(map[string]interface{})["address"] != "203.0.113.5" {
		t.Errorf("servers after destroy: %v", servers)
	}
	noSecrets(t, "plug-in stderr", ws.Stderr())
}

func TestDataCenterImportIDs(t *testing.T) {
	ws := newWorkspace(t)
	for _, tc := range []struct {
		addr, id, want string
	}{
		{dcAddr, "1234", `unexpected format of ID ("1234"), expected site_id/dc_id`},
		{dcAddr, "1234/", `unexpected format of ID ("1234/"), expected site_id/dc_id`},
		{dcAddr, "/77", `unexpected format of ID ("/77"), expected site_id/dc_id`},
		{dcAddr, "1234/77/5", `unexpected format of ID ("1234/77/5"), expected site_id/dc_id`},
		{serverAddr, "1234/77", `unexpected format of ID ("1234/77"), expected site_id/dc_id/server_id`},
		{serverAddr, "1234//501", `unexpected format of ID ("1234//501"), expected site_id/dc_id/server_id`},
		{serverAddr, "1234/77/501/9", `unexpected format of ID ("1234/77/501/9"), expected site_id/dc_id/server_id`},
	} {
		_, err := ws.Import(tc.addr, tc.id)
		if err == nil || !strings.Contains(err.Error(), tc.want) {
			t.Errorf("import %s %q: %v, want %q", tc.addr, tc.id, err, tc.want)
		}
	}
	if ops := emu.Ops(t); len(ops) != 0 {
		t.Errorf("requests for malformed import IDs: %q", ops)
	}
}

// A create whose follow-up edit fails keeps the new object in the state,
// tainted, beside the error; the next apply replaces it, so nothing is left
// behind at the service.
func TestDataCenterPartialCreate(t *testing.T) {
	for _, tc := range []struct {
		name, addr, editOp, wantErr, wantLog, deleteOp, idField, addOp string
		cfg                                                            func(siteID, dcID string) tfdriver.Values
	}{
		{"data center", "tessaro_data_center.second", "sites/dataCenters/edit",
			"Error from Tessaro service when editing data center for dcID %s: ",
			"[ERROR] Could not update data center datacenter_id (%s) with is_enabled (true) Error from Tessaro service when editing data center for dcID %s: ",
			"sites/dataCenters/delete", "dc_id", "sites/dataCenters/add",
			func(siteID, _ string) tfdriver.Values {
				return tfdriver.Values{"site_id": siteID, "name": "second", "server_address": "198.51.100.9"}
			}},
		{"server", serverAddr, "sites/dataCenters/servers/edit",
			"Error from Tessaro service when editing data center server for serverID %s: ",
			"[ERROR] Could not update data center server server_id (%s) with is_enabled (true) Error from Tessaro service when editing data center server for serverID %s: ",
			"sites/dataCenters/servers/delete", "server_id", "sites/dataCenters/servers/add",
			func(siteID, dcID string) tfdriver.Values {
				return tfdriver.Values{"site_id": siteID, "dc_id": dcID, "server_address": "198.51.100.9"}
			}},
	} {
		t.Run(tc.name, func(t *testing.T) {
			ws := newWorkspace(t)
			siteID := createSite(t, ws, "tessaro_site.s", "www.example.com")
			dcID := createDataCenter(t, ws, siteID)
			cfg := tc.cfg(siteID, dcID)

			emu.Inject(t, tfdriver.Fault{Path: tc.editOp, Kind: "res", Res: 1})
			res, err := ws.Apply(tc.addr, cfg)
			if res.State.IsNull() {
				t.Fatalf("no state after a failed edit (error %v)", err)
			}
			id := tfdriver.String(res.State, "id")
			if want := fmt.Sprintf(tc.wantErr, id); err == nil || !strings.Contains(err.Error(), want) || !strings.Contains(err.Error(), "Injected fault") {
				t.Fatalf("apply: %v, want %q and the answer", err, want)
			}
			if !ws.Tainted(tc.addr) {
				t.Error("the half-created object is not tainted")
			}
			if want := fmt.Sprintf(tc.wantLog, id, id); !strings.Contains(ws.Stderr(), want) {
				t.Errorf("stderr lacks %q", want)
			}
			expectOps(t, "failed create", tc.addOp, tc.editOp)

			// The tainted object is deleted and created again.
			res = mustApply(t, ws, "replace", tc.addr, cfg, tfdriver.Replace)
			expectForm(t, tc.deleteOp, map[string]string{tc.idField: id})
			expectOps(t, "replace", "sites/dataCenters/list", tc.deleteOp, tc.addOp, tc.editOp, "sites/dataCenters/list")
			if ws.Tainted(tc.addr) || tfdriver.String(res.State, "id") == id {
				t.Errorf("after replace: tainted %v, id %s", ws.Tainted(tc.addr), tfdriver.String(res.State, "id"))
			}
			noChanges(t, ws, "replace", tc.addr, cfg)
		})
	}
}

// Reads that find the object gone drop it without an error; other list
// failures are errors and keep it.
func TestDataCenterGone(t *testing.T) {
	type setup struct {
		siteID, dcID, srvID string
	}
	for _, tc := range []struct {
		name    string
		addr    string
		cause   func(t *testing.T, s setup)
		gone    bool
		wantLog string // with the resource ID and the site ID
	}{
		{"site forgotten/data center", dcAddr,
			func(t *testing.T, s setup) { emu.ForgetSite(t, mustInt(t, s.siteID)) }, true,
			"[INFO] Tessaro Site ID %[2]s has already been deleted: Error from Tessaro service when getting data centers list (site_id: %[2]s): {\"res\":9413,"},
		{"site forgotten/server", serverAddr,
			func(t *testing.T, s setup) { emu.ForgetSite(t, mustInt(t, s.siteID)) }, true,
			"[INFO] Tessaro Site ID %[2]s has already been deleted: "},
		{"9413 as text", dcAddr,
			func(t *testing.T, s setup) {
				emu.Inject(t, tfdriver.Fault{Path: "sites/dataCenters/list", Kind: "res", Res: "9413"})
			}, true, "[INFO] Tessaro Site ID %[2]s has already been deleted: "},
		{"data center not listed", dcAddr,
			func(t *testing.T, s setup) { emu.V1(t, "sites/dataCenters/delete", map[string]string{"dc_id": s.dcID}) }, true,
			"[INFO] Tessaro Data Center ID %[1]s for Site ID %[2]s has already been deleted: \n"},
		{"server not listed", serverAddr,
			func(t *testing.T, s setup) {
				emu.V1(t, "sites/dataCenters/servers/delete", map[string]string{"server_id": s.srvID})
			}, true, "[INFO] Tessaro Data Center Server ID %[1]s for Site ID %[2]s has already been deleted: \n"},
		{"server's data center not listed", serverAddr,
			func(t *testing.T, s setup) { emu.V1(t, "sites/dataCenters/delete", map[string]string{"dc_id": s.dcID}) }, true,
			"[INFO] Tessaro Data Center Server ID %[1]s for Site ID %[2]s has already been deleted: \n"},
		{"list refused/data center", dcAddr,
			func(t *testing.T, s setup) {
				emu.Inject(t, tfdriver.Fault{Path: "sites/dataCenters/list", Kind: "res", Res: 1})
			}, false, ""},
		{"list refused/server", serverAddr,
			func(t *testing.T, s setup) {
				emu.Inject(t, tfdriver.Fault{Path: "sites/dataCenters/list", Kind: "res", Res: 1})
			}, false, ""},
	} {
		t.Run(tc.name, func(t *testing.T) {
			ws := newWorkspace(t)
			s := setup{siteID: createSite(t, ws, "tessaro_site.s", "www.example.com")}
			s.dcID = createDataCenter(t, ws, s.siteID)
			res := mustApply(t, ws, "create server", serverAddr,
				tfdriver.Values{"dc_id": s.dcID, "site_id": s.siteID, "server_address": "203.0.113.6"}, tfdriver.Create)
			s.srvID = tfdriver.String(res.State, "id")
			id := tfdriver.String(ws.State(tc.addr), "id")

			tc.cause(t, s)
			res, err := ws.Refresh(tc.addr)
			if !tc.gone {
				want := fmt.Sprintf("Error from Tessaro service when getting data centers list (site_id: %s): ", s.siteID)
				if err == nil || !strings.Contains(err.Error(), want) {
					t.Fatalf("refresh: %v, want %q", err, want)
				}
				if ws.State(tc.addr).IsNull() {
					t.Fatal("object dropped after a failed read")
				}
				return
			}
			if err != nil || !res.State.IsNull() {
				t.Fatalf("refresh: %v, state %s", err, tfdriver.Show(res.State))
			}
			if want := fmt.Sprintf(tc.wantLog, id, s.siteID); !strings.Contains(ws.Stderr(), want) {
				t.Errorf("stderr lacks %q", want)
			}
		})
	}
}

// A data center listed without servers keeps the address it had.
func TestDataCenterWithoutServers(t *testing.T) {
	ws := newWorkspace(t)
	siteID := createSite(t, ws, "tessaro_site.s", "www.example.com")
	createDataCenter(t, ws, siteID)
	first := emuDataCenters(t, siteID)[0].(map[string]interface{})["servers"].([]interface{})[0]
	emu.V1(t, "sites/dataCenters/servers/delete", map[string]string{"server_id": first.(map[string]interface{})["id"].(string)})

	res, err := ws.Refresh(dcAddr)
	if err != nil {
		t.Fatal(err)
	}
	tfdriver.Expect(t, res.State, tfdriver.Values{"server_address": "203.0.113.5", "name": "main dc"})
	noChanges(t, ws, "refresh", dcAddr, tfdriver.Values{"site_id": siteID, "name": "main dc", "server_address": "203.0.113.5"})
}

// Flags set to "" skip the follow-up edit; an address left out is sent empty.
func TestDataCenterCreateWithoutEdit(t *testing.T) {
	ws := newWorkspace(t)
	siteID := createSite(t, ws, "tessaro_site.s", "www.example.com")
	dcID := createDataCenter(t, ws, siteID)
	before := len(ws.Stderr())
	for _, tc := range []struct {
		addr    string
		cfg     tfdriver.Values
		addOp   string
		addForm map[string]string
	}{
		{"tessaro_data_center.bare",
			tfdriver.Values{"site_id": siteID, "name": "bare", "server_address": "198.51.100.1", "is_enabled": "", "is_standby": ""},
			"sites/dataCenters/add",
			map[string]string{"site_id": siteID, "name": "bare", "server_address": "198.51.100.1", "is_standby": "", "is_content": ""}},
		{serverAddr,
			tfdriver.Values{"site_id": siteID, "dc_id": dcID, "is_enabled": ""},
			"sites/dataCenters/servers/add",
			map[string]string{"dc_id": dcID, "server_address": "", "is_standby": "false"}},
	} {
		mustApply(t, ws, "create "+tc.addr, tc.addr, tc.cfg, tfdriver.Create)
		expectForm(t, tc.addOp, tc.addForm)
		expectOps(t, "create "+tc.addr, tc.addOp, "sites/dataCenters/list")
	}
	if strings.Contains(ws.Stderr()[before:], "[INFO] Updating data center") {
		t.Error("an edit was logged although no flag was set")
	}
}

// The service lists whether a data center is active; is_standby reads back
// its opposite, and a text that is neither "true" nor "false" leaves it as
// it was. A content flag listed as "false" equals an unset one.
func TestDataCenterStandbyFromActive(t *testing.T) {
	ws := newWorkspace(t)
	siteID := createSite(t, ws, "tessaro_site.s", "www.example.com")
	dcID := createDataCenter(t, ws, siteID)
	cfg := tfdriver.Values{"site_id": siteID, "name": "main dc", "server_address": "203.0.113.5"}
	if dc := emuDataCenters(t, siteID)[0].(map[string]interface{}); dc["isActive"] != "true" || dc["contentOnly"] != "false" {
		t.Fatalf("emulator lists %v", dc)
	}
	noChanges(t, ws, "create", dcAddr, cfg)
	listed := func(isActive string) tfdriver.Fault {
		return tfdriver.Fault{Path: "sites/dataCenters/list", Kind: "body", Body: fmt.Sprintf(
			`{"res":0,"DCs":[{"id":%q,"name":"main dc","enabled":"true","contentOnly":"false","isActive":%q,`+
				`"servers":[{"id":"9","address":"203.0.113.5","isStandby":"false","enabled":"true"}]}]}`, dcID, isActive)}
	}
	for _, tc := range []struct{ before, isActive, want string }{
		{"false", "true", "false"},
		{"false", "false", "true"},
		{"true", "yes", "true"},
		{"true", "true", "false"},
		{"false", "", "false"},
	} {
		// A first read sets is_standby to tc.before, the second lists tc.isActive.
		emu.Inject(t, listed(map[string]string{"true": "false", "false": "true"}[tc.before]), listed(tc.isActive))
		if _, err := ws.Refresh(dcAddr); err != nil {
			t.Fatal(err)
		}
		res, err := ws.Refresh(dcAddr)
		if err != nil {
			t.Fatal(err)
		}
		if got := tfdriver.String(res.State, "is_standby"); got != tc.want {
			t.Errorf("is_standby %s, then isActive %q: is_standby %q, want %q", tc.before, tc.isActive, got, tc.want)
		}
		tfdriver.Expect(t, res.State, tfdriver.Values{"is_content": "false"})
	}
	emu.ClearRequests(t)
	noChanges(t, ws, "the reads", dcAddr, tfdriver.Values{"site_id": siteID, "name": "main dc",
		"server_address": "203.0.113.5", "is_standby": "false", "is_content": "false"})
}
