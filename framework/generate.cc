// GenerateResourceConfig: the configuration a user would write for a state.
#include "framework/attr_convert.h"
#include "framework/resource_data.h"
#include "framework/runtime.h"
#include "framework/runtime_internal.h"

namespace tf {
namespace {

// Whether a configuration leaves the attribute out: Terraform computes or
// masks its value, or leaving it out plans the same as writing it (the
// default, the zero value of an optional attribute without one, or a value
// the attribute's diff suppression takes as equal to either). `d` holds the
// state, as a suppression function sees it in a plan.
bool LeftOut(const Attribute& a, const Value& v, const ResourceData& d) {
  if (a.write_only || a.sensitive) return true;
  if (a.computed && !a.optional && !a.required) return true;
  if (!v.IsWhollyKnown() || a.required || a.type == ValueType::kObjectList) return false;
  Value unset = a.default_value ? internal::DefaultOf(a) : ToValue(ZeroValue(a.type));
  if (v == unset) return true;
  return a.diff_suppress && a.diff_suppress(a.name, ValueText(v), ValueText(unset), d);
}

}  // namespace

GenerateResult Runtime::GenerateResourceConfig(const std::string& type, const DynamicValue& state) {
  GenerateResult r;
  r.config = DynamicValue{"\xc0", ""};
  internal::Guard(&r.diagnostics, [&] {
    const Resource* res = FindResource(type, &r.diagnostics);
    if (res == nullptr) return;
    const Type& t = StateType(*res);
    Value v;
    if (!internal::DecodeInputs(type, t, {{"state", &state}}, &v, &r.diagnostics)) return;
    if (v.IsNull()) return;
    ResourceData d(&res->attributes, internal::AttrMap(v, res->attributes, true),
                   internal::IdOf(v));
    std::map<std::string, Value> attrs;
    for (const Attribute& a : res->attributes) {
      const Value& value = v.Attr(a.name);
      attrs.emplace(a.name, LeftOut(a, value, d) ? Value::Null() : value);
    }
    attrs.emplace("id", Value::Null());  // the implicit ID is computed
    r.config = internal::EncodeDynamic(Value::Object(std::move(attrs)), t);
  });
  return r;
}

}  // namespace tf
