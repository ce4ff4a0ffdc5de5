package tfcli

import (
	"archive/zip"
	"encoding/json"
	"io"
	"path/filepath"
	"sort"
	"strings"
)

// Resource is one object of `terraform show -json`: of the state (Values
// as stored) or of a plan's resource changes.
type Resource struct {
	Address string                 `json:"address"`
	Type    string                 `json:"type"`
	Name    string                 `json:"name"`
	Values  map[string]interface{} `json:"values"`
	// Identity is the identity stored beside the object (nil when none);
	// IdentitySchemaVersion its version (nil when none is stored).
	Identity              map[string]interface{} `json:"identity"`
	IdentitySchemaVersion *int                   `json:"identity_schema_version"`
}

type module struct {
	Resources    []Resource `json:"resources"`
	ChildModules []module   `json:"child_modules"`
}

func (m module) all() []Resource {
	out := append([]Resource(nil), m.Resources...)
	for _, c := range m.ChildModules {
		out = append(out, c.all()...)
	}
	return out
}

// State is the state as `terraform show -json` prints it.
type State struct {
	Resources map[string]Resource // by address, e.g. "tessaro_site.example"
	Raw       string              // the JSON text
}

// Addresses lists the resources' addresses, sorted.
func (s *State) Addresses() []string {
	var out []string
	for a := range s.Resources {
		out = append(out, a)
	}
	sort.Strings(out)
	return out
}

// Attr is an attribute of the resource at addr as text (numbers and flags
// as JSON writes them; "" when null or missing).
func (s *State) Attr(addr, name string) string {
	v, ok := s.Resources[addr].Values[name]
	if !ok || v == nil {
		return ""
	}
	if t, ok := v.(string); ok {
		return t
	}
	b, _ := json.Marshal(v)
	return string(b)
}

// State runs `terraform show -json` in Dir and returns the state.
func (w *Workspace) State() *State {
	w.t.Helper()
	out := w.Must("show", "-json")
	var doc struct {
		Values struct {
			RootModule module `json:"root_module"`
		} `json:"values"`
	}
	if err := json.Unmarshal([]byte(out), &doc); err != nil {
		w.t.Fatalf("terraform show -json: %v\n%s", err, out)
	}
	s := &State{Resources: map[string]Resource{}, Raw: out}
	for _, r := range doc.Values.RootModule.all() {
		s.Resources[r.Address] = r
	}
	return s
}

// Change is one resource change of a saved plan.
type Change struct {
	Address         string `json:"address"`
	PreviousAddress string `json:"previous_address"`
	Type            string `json:"type"`
	Change          struct {
		Actions   []string               `json:"actions"` // ["no-op"], ["create"], ["update"], ["delete", "create"], ...
		Before    map[string]interface{} `json:"before"`
		After     map[string]interface{} `json:"after"`
		Importing *struct {
			ID       string                 `json:"id"`
			Identity map[string]interface{} `json:"identity"`
		} `json:"importing"`
	} `json:"change"`
}

// Action is the change's actions joined by "," ("no-op", "update",
// "delete,create").
func (c Change) Action() string { return strings.Join(c.Change.Actions, ",") }

// Changed lists the attributes whose planned value differs from the prior
// one, sorted.
func (c Change) Changed() []string {
	var out []string
	seen := map[string]bool{}
	for _, m := range []map[string]interface{}{c.Change.Before, c.Change.After} {
		for k := range m {
			if !seen[k] && !jsonEqual(c.Change.Before[k], c.Change.After[k]) {
				out = append(out, k)
			}
			seen[k] = true
		}
	}
	sort.Strings(out)
	return out
}

func jsonEqual(a, b interface{}) bool {
	x, _ := json.Marshal(a)
	y, _ := json.Marshal(b)
	return string(x) == string(y)
}

// Plan is a saved plan as `terraform show -json` prints it.
type Plan struct {
	File    string   // the plan file, below Dir
	Changes []Change `json:"resource_changes"`
	Raw     string
}

// Change is the change of the resource at addr (nil when none).
func (p *Plan) Change(addr string) *Change {
	for i := range p.Changes {
		if p.Changes[i].Address == addr {
			return &p.Changes[i]
		}
	}
	return nil
}

// Pending lists "address: action" for every change that is not a no-op.
func (p *Plan) Pending() []string {
	var out []string
	for _, c := range p.Changes {
		if c.Action() != "no-op" {
			out = append(out, c.Address+": "+c.Action())
		}
	}
	return out
}

// SavedPlan runs `terraform plan -out=<file> args...` in Dir (the plan must
// succeed) and returns the plan as `terraform show -json <file>` shows it.
func (w *Workspace) SavedPlan(file string, args ...string) *Plan {
	w.t.Helper()
	w.Must(append([]string{"plan", "-out=" + file}, args...)...)
	out := w.Must("show", "-json", file)
	p := &Plan{File: filepath.Join(w.Dir, file), Raw: out}
	if err := json.Unmarshal([]byte(out), p); err != nil {
		w.t.Fatalf("terraform show -json %s: %v\n%s", file, err, out)
	}
	return p
}

// PlanFileText is every member of a saved plan file (a zip archive)
// uncompressed and joined, to search it for what it must not hold.
func (w *Workspace) PlanFileText(file string) string {
	w.t.Helper()
	z, err := zip.OpenReader(filepath.Join(w.Dir, file))
	if err != nil {
		w.t.Fatal(err)
	}
	defer z.Close()
	var b strings.Builder
	for _, f := range z.File {
		r, err := f.Open()
		if err != nil {
			w.t.Fatal(err)
		}
		data, _ := io.ReadAll(r)
		r.Close()
		b.Write(data)
	}
	return b.String()
}
