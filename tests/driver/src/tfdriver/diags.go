package tfdriver

import (
	"fmt"
	"strings"

	"gen/tfplugin5"
)

// Diag is one diagnostic as Terraform shows it: from the plug-in, or one of
// Terraform's own ("Provider produced invalid plan", "Plugin did not respond").
type Diag struct {
	Error   bool // false: a warning
	Summary string
	Detail  string
	Path    string // attribute path, e.g. "domain"; "" when none
}

func (d Diag) String() string {
	s := "Warning: "
	if d.Error {
		s = "Error: "
	}
	s += d.Summary
	if d.Path != "" {
		s += " (at " + d.Path + ")"
	}
	if d.Detail != "" {
		s += "\n\n" + d.Detail
	}
	return s
}

// Diags are the diagnostics of one command.
type Diags []Diag

// HasError tells whether any diagnostic is an error.
func (ds Diags) HasError() bool {
	for _, d := range ds {
		if d.Error {
			return true
		}
	}
	return false
}

// Err is nil without errors, else an error whose text holds every error
// diagnostic the way Terraform prints it.
func (ds Diags) Err() error {
	var parts []string
	for _, d := range ds {
		if d.Error {
			parts = append(parts, d.String())
		}
	}
	if len(parts) == 0 {
		return nil
	}
	return fmt.Errorf("%s", strings.Join(parts, "\n\n"))
}

// Warnings are the warning diagnostics.
func (ds Diags) Warnings() Diags {
	var out Diags
	for _, d := range ds {
		if !d.Error {
			out = append(out, d)
		}
	}
	return out
}

func (ds Diags) String() string {
	var parts []string
	for _, d := range ds {
		parts = append(parts, d.String())
	}
	return strings.Join(parts, "\n\n")
}

func errorDiag(summary, format string, args ...interface{}) Diag {
	return Diag{Error: true, Summary: summary, Detail: fmt.Sprintf(format, args...)}
}

// fromProto converts the plug-in's diagnostics. INVALID severity, which
// Terraform cannot show, is reported as an error of its own.
func fromProto(in []*tfplugin5.Diagnostic) Diags {
	var out Diags
	for _, d := range in {
		out = append(out, Diag{
			Error:   d.Severity != tfplugin5.Diagnostic_WARNING,
			Summary: d.Summary,
			Detail:  d.Detail,
			Path:    pathString(d.Attribute),
		})
		if d.Severity == tfplugin5.Diagnostic_INVALID {
			out = append(out, errorDiag("Invalid diagnostic", "diagnostic %q has severity INVALID", d.Summary))
		}
	}
	return out
}

func pathString(p *tfplugin5.AttributePath) string {
	if p == nil {
		return ""
	}
	var s strings.Builder
	for _, step := range p.Steps {
		switch x := step.Selector.(type) {
		case *tfplugin5.AttributePath_Step_AttributeName:
			if s.Len() > 0 {
				s.WriteString(".")
			}
			s.WriteString(x.AttributeName)
		case *tfplugin5.AttributePath_Step_ElementKeyString:
			fmt.Fprintf(&s, "[%q]", x.ElementKeyString)
		case *tfplugin5.AttributePath_Step_ElementKeyInt:
			fmt.Fprintf(&s, "[%d]", x.ElementKeyInt)
		}
	}
	return s.String()
}

// rpcFailed is what Terraform 1.x shows when an RPC fails at the gRPC level.
func rpcFailed(method string, err error) Diag {
	return errorDiag("Plugin did not respond",
		"The plugin encountered an error, and failed to respond to the plugin.(*GRPCProvider).%s call. "+
			"The plugin logs may contain more details.\n%v", method, err)
}
