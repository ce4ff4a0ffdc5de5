// GenerateResourceConfig: the configuration a user would write for a state.
#include "framework/attr_convert.h"
#include "framework/runtime.h"
#include "framework/runtime_internal.h"

namespace tf {
namespace {

// Whether a configuration leaves the attribute out: Terraform computes or
// masks its value, or leaving it out plans the same as writing it.
bool LeftOut(const Attribute& a, const Value& v) {
  if (a.write_only || a.sensitive) return true;
  if (a.computed && !a.optional && !a.required) return true;
  if (!v.IsWhollyKnown() || a.required) return false;
  if (a.default_value) return v == internal::DefaultOf(a);
  // An optional attribute without a default: unset and zero are no
  // difference to the plan.
  return a.optional && !a.computed && a.type != ValueType::kObjectList &&
         IsZero(FromValue(v, a.type));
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
    std::map<std::string, Value> attrs;
    for (const Attribute& a : res->attributes) {
      const Value& value = v.Attr(a.name);
      attrs.emplace(a.name, LeftOut(a, value) ? Value::Null() : value);
    }
    attrs.emplace("id", Value::Null());  // the implicit ID is computed
    r.config = internal::EncodeDynamic(Value::Object(std::move(attrs)), t);
  });
  return r;
}

}  // namespace tf
