package tfdriver

import (
	"fmt"
	"math/big"
	"sort"
	"testing"

	"gen/tfplugin5"

	"github.com/zclconf/go-cty/cty"
	ctyjson "github.com/zclconf/go-cty/cty/json"
	ctymsgpack "github.com/zclconf/go-cty/cty/msgpack"
)

// Values writes a configuration (or an expected state) as plain Go values:
// string, int, int64, float64, bool, []string, []interface{},
// map[string]interface{} or Values for objects and maps, nil for null,
// Unknown for a value not known yet, or a cty.Value as it is. Attributes a
// configuration leaves out are null.
type Values map[string]interface{}

type unknownValue struct{}

// Unknown is a value that is not known yet (as in a plan).
var Unknown = unknownValue{}

// Object turns vals into a value of the block's type; names the block lacks
// are an error.
func (b *Block) Object(vals Values) (cty.Value, error) {
	if vals == nil {
		return cty.NullVal(b.Type), nil
	}
	return ToCty(map[string]interface{}(vals), b.Type)
}

// ToCty converts a Go value (see Values) to a value of type ty.
func ToCty(v interface{}, ty cty.Type) (cty.Value, error) {
	switch x := v.(type) {
	case nil:
		return cty.NullVal(ty), nil
	case unknownValue:
		return cty.UnknownVal(ty), nil
	case cty.Value:
		if errs := x.Type().TestConformance(ty); len(errs) > 0 {
			return cty.NilVal, fmt.Errorf("%#v is not a %s", x, ty.FriendlyName())
		}
		return x, nil
	case Values:
		return ToCty(map[string]interface{}(x), ty)
	}
	switch {
	case ty == cty.String:
		if s, ok := v.(string); ok {
			return cty.StringVal(s), nil
		}
	case ty == cty.Number:
		switch n := v.(type) {
		case int:
			return cty.NumberIntVal(int64(n)), nil
		case int64:
			return cty.NumberIntVal(n), nil
		case float64:
			return cty.NumberFloatVal(n), nil
		}
	case ty == cty.Bool:
		if b, ok := v.(bool); ok {
			return cty.BoolVal(b), nil
		}
	case ty.IsListType() || ty.IsSetType():
		var elems []interface{}
		switch l := v.(type) {
		case []string:
			for _, s := range l {
				elems = append(elems, s)
			}
		case []interface{}:
			elems = l
		default:
			return cty.NilVal, fmt.Errorf("%#v is not a %s", v, ty.FriendlyName())
		}
		var vals []cty.Value
		for i, e := range elems {
			ev, err := ToCty(e, ty.ElementType())
			if err != nil {
				return cty.NilVal, fmt.Errorf("[%d]: %v", i, err)
			}
			vals = append(vals, ev)
		}
		if len(vals) == 0 {
			if ty.IsListType() {
				return cty.ListValEmpty(ty.ElementType()), nil
			}
			return cty.SetValEmpty(ty.ElementType()), nil
		}
		if ty.IsListType() {
			return cty.ListVal(vals), nil
		}
		return cty.SetVal(vals), nil
	case ty.IsObjectType() || ty.IsMapType():
		m, ok := v.(map[string]interface{})
		if !ok {
			return cty.NilVal, fmt.Errorf("%#v is not a %s", v, ty.FriendlyName())
		}
		vals := map[string]cty.Value{}
		for k, e := range m {
			var ety cty.Type
			if ty.IsMapType() {
				ety = ty.ElementType()
			} else if ty.HasAttribute(k) {
				ety = ty.AttributeType(k)
			} else {
				return cty.NilVal, fmt.Errorf("unknown attribute %q", k)
			}
			ev, err := ToCty(e, ety)
			if err != nil {
				return cty.NilVal, fmt.Errorf("%s: %v", k, err)
			}
			vals[k] = ev
		}
		if ty.IsMapType() {
			if len(vals) == 0 {
				return cty.MapValEmpty(ty.ElementType()), nil
			}
			return cty.MapVal(vals), nil
		}
		for name, aty := range ty.AttributeTypes() {
			if _, ok := vals[name]; !ok {
				vals[name] = cty.NullVal(aty)
			}
		}
		return cty.ObjectVal(vals), nil
	}
	return cty.NilVal, fmt.Errorf("%#v is not a %s", v, ty.FriendlyName())
}

// FromCty turns a value back into plain Go: string, int64 (or float64 for
// a fraction), bool, []interface{}, map[string]interface{}, nil for null,
// Unknown for unknown.
func FromCty(v cty.Value) interface{} {
	switch {
	case v == cty.NilVal || v.IsNull():
		return nil
	case !v.IsKnown():
		return Unknown
	case v.Type() == cty.String:
		return v.AsString()
	case v.Type() == cty.Number:
		f := v.AsBigFloat()
		if i, acc := f.Int64(); acc == big.Exact {
			return i
		}
		x, _ := f.Float64()
		return x
	case v.Type() == cty.Bool:
		return v.True()
	case v.Type().IsListType() || v.Type().IsSetType() || v.Type().IsTupleType():
		out := []interface{}{}
		for it := v.ElementIterator(); it.Next(); {
			_, e := it.Element()
			out = append(out, FromCty(e))
		}
		return out
	default:
		out := map[string]interface{}{}
		for it := v.ElementIterator(); it.Next(); {
			k, e := it.Element()
			out[k.AsString()] = FromCty(e)
		}
		return out
	}
}

// Get is the attribute of an object value; null when the object is null or
// unknown or lacks the attribute.
func Get(obj cty.Value, name string) cty.Value {
	if obj == cty.NilVal || !obj.Type().IsObjectType() || !obj.Type().HasAttribute(name) {
		return cty.NullVal(cty.DynamicPseudoType)
	}
	if obj.IsNull() || !obj.IsKnown() {
		return cty.NullVal(obj.Type().AttributeType(name))
	}
	return obj.GetAttr(name)
}

// String is a string attribute ("" when null or unknown).
func String(obj cty.Value, name string) string {
	s, _ := FromCty(Get(obj, name)).(string)
	return s
}

// Int is a number attribute as an integer (0 when null, unknown or fractional).
func Int(obj cty.Value, name string) int64 {
	i, _ := FromCty(Get(obj, name)).(int64)
	return i
}

// Bool is a bool attribute (false when null or unknown).
func Bool(obj cty.Value, name string) bool {
	b, _ := FromCty(Get(obj, name)).(bool)
	return b
}

// Strings is a list or set of strings (nil when null or unknown).
func Strings(obj cty.Value, name string) []string {
	l, _ := FromCty(Get(obj, name)).([]interface{})
	var out []string
	for _, e := range l {
		s, _ := e.(string)
		out = append(out, s)
	}
	return out
}

// Expect fails the test unless each attribute named in want has exactly that
// value in obj (Unknown matches only an unknown value, nil only null).
func Expect(t testing.TB, obj cty.Value, want Values) {
	t.Helper()
	if obj == cty.NilVal || obj.IsNull() {
		t.Errorf("object is null, want %v", want)
		return
	}
	var names []string
	for name := range want {
		names = append(names, name)
	}
	sort.Strings(names)
	for _, name := range names {
		if !obj.Type().HasAttribute(name) {
			t.Errorf("%s: no such attribute", name)
			continue
		}
		got := obj.GetAttr(name)
		w, err := ToCty(want[name], obj.Type().AttributeType(name))
		if err != nil {
			t.Errorf("%s: %v", name, err)
		} else if !got.RawEquals(w) {
			t.Errorf("%s = %s, want %s", name, Show(got), Show(w))
		}
	}
}

// Show writes a value for messages, the way Terraform's plan shows it.
func Show(v cty.Value) string {
	switch {
	case v == cty.NilVal:
		return "<nil>"
	case !v.IsKnown():
		return "(known after apply)"
	case v.IsNull():
		return "null"
	case v.Type() == cty.String:
		return fmt.Sprintf("%q", v.AsString())
	case v.Type() == cty.Number:
		return v.AsBigFloat().Text('f', -1)
	case v.Type() == cty.Bool:
		return fmt.Sprint(v.True())
	case v.Type().IsObjectType() || v.Type().IsMapType():
		s := "{"
		var keys []string
		for it := v.ElementIterator(); it.Next(); {
			k, _ := it.Element()
			keys = append(keys, k.AsString())
		}
		sort.Strings(keys)
		for i, k := range keys {
			if i > 0 {
				s += ", "
			}
			var e cty.Value
			if v.Type().IsObjectType() {
				e = v.GetAttr(k)
			} else {
				e = v.Index(cty.StringVal(k))
			}
			s += k + " = " + Show(e)
		}
		return s + "}"
	default:
		s := "["
		i := 0
		for it := v.ElementIterator(); it.Next(); i++ {
			_, e := it.Element()
			if i > 0 {
				s += ", "
			}
			s += Show(e)
		}
		return s + "]"
	}
}

// Encode writes a value as Terraform sends it: MessagePack against ty.
func Encode(v cty.Value, ty cty.Type) (*tfplugin5.DynamicValue, error) {
	b, err := ctymsgpack.Marshal(v, ty)
	if err != nil {
		return nil, err
	}
	return &tfplugin5.DynamicValue{Msgpack: b}, nil
}

// Decode reads a value the plug-in returned, as Terraform 1.x does (msgpack,
// else json; a missing DynamicValue is null), and checks it against ty. A
// DynamicValue that is present but empty is refused: Terraform 0.13 cannot
// decode it.
func Decode(dv *tfplugin5.DynamicValue, ty cty.Type) (cty.Value, error) {
	var v cty.Value
	var err error
	switch {
	case dv == nil:
		return cty.NullVal(ty), nil
	case len(dv.Msgpack) > 0:
		v, err = ctymsgpack.Unmarshal(dv.Msgpack, ty)
	case len(dv.Json) > 0:
		v, err = ctyjson.Unmarshal(dv.Json, ty)
	default:
		return cty.NilVal, fmt.Errorf("DynamicValue with neither msgpack nor json")
	}
	if err != nil {
		return cty.NilVal, err
	}
	if errs := v.Type().TestConformance(ty); len(errs) > 0 {
		return cty.NilVal, fmt.Errorf("value does not conform to the schema: %v", errs)
	}
	return v, nil
}
