// PlanResourceChange the way the legacy plugin SDK plans: defaults planned,
// state functions applied, suppressed differences keep the prior value,
// forcing attributes listed in requires_replace, write-only attributes null,
// and a plan without any difference returns the prior state untouched.
#include <optional>

#include "base/format.h"
#include "framework/attr_convert.h"
#include "framework/resource_data.h"
#include "framework/runtime.h"
#include "framework/runtime_internal.h"

namespace tf {
namespace {

using internal::Error;

bool ComputedOnly(const Attribute& a) { return a.computed && !a.optional && !a.required; }

// The value a configured value is kept as: the state function's text for
// strings, the value itself otherwise.
Value Stored(const Attribute& a, const Value& v) {
  if (a.state_func && v.IsKnown() && v.kind() == Type::Kind::kString) {
    return Value::String(a.state_func(v.AsString()));
  }
  return v;
}

// What a null stands for: the default, else the type's zero value. The
// legacy SDK compares flattened texts, so an unset string and "" (likewise
// false, 0 and an empty list) are no difference.
Value Effective(const Attribute& a, const Value& v) {
  if (!v.IsNull()) return v;
  return ToValue(a.default_value ? *a.default_value : ZeroValue(a.type));
}

// One attribute of a new object. `proposed` is Terraform's merge of config
// and prior state, `configured` the raw configuration value.
Value PlanCreate(const Attribute& a, const Value& proposed, const Value& configured) {
  if (a.write_only) return Value::Null();
  if (a.computed && configured.IsNull() && !a.default_value) return Value::Unknown();
  if (!proposed.IsNull()) return Stored(a, proposed);
  if (a.default_value) return internal::DefaultOf(a);
  return a.computed ? Value::Unknown() : Value::Null();
}

// The handle a diff suppression function sees: the proposed values. Made on
// the first call only; most resources have no such function.
class SuppressionData {
 public:
  SuppressionData(const std::vector<Attribute>& attrs, const Value& proposed, const Value& prior)
      : attrs_(attrs), proposed_(proposed), prior_(prior) {}
  const ResourceData& Get() {
    if (!d_)
      d_.emplace(&attrs_, internal::AttrMap(proposed_, attrs_, false), internal::IdOf(prior_));
    return *d_;
  }

 private:
  const std::vector<Attribute>& attrs_;
  const Value& proposed_;
  const Value& prior_;
  std::optional<ResourceData> d_;
};

// One attribute of an existing object.
Value PlanUpdate(const Attribute& a, const Value& prior, const Value& proposed,
                 SuppressionData& d) {
  // Terraform's proposal carries the configured value; the plan never does
  // (the prior value is null too, so no change is seen).
  if (a.write_only) return Value::Null();
  if (ComputedOnly(a)) return prior;
  if (proposed.IsUnknown()) return proposed;
  // Optional+computed attributes left unset carry the prior value already.
  Value want = proposed.IsNull() && a.default_value ? internal::DefaultOf(a) : Stored(a, proposed);
  if (want.IsNull() && a.computed) return prior;
  if (!want.IsWhollyKnown()) return want;
  if (Effective(a, want) == Effective(a, prior)) return prior;
  if (a.diff_suppress && !prior.IsNull() &&
      a.diff_suppress(a.name, ValueText(prior), ValueText(want), d.Get())) {
    return prior;
  }
  return want;
}

struct Plan {
  Value planned;
  std::vector<std::vector<std::string>> requires_replace;
};

Plan PlanObject(const std::vector<Attribute>& attrs, const Value& prior, const Value& proposed,
                const Value& config) {
  Plan p;
  std::map<std::string, Value> out;
  if (!prior.IsNull()) {
    SuppressionData d(attrs, proposed, prior);
    for (const Attribute& a : attrs) {
      const Value& old = prior.Attr(a.name);
      Value v = PlanUpdate(a, old, proposed.Attr(a.name), d);
      if (a.force_new && (v.IsUnknown() || v != old)) p.requires_replace.push_back({a.name});
      out.emplace(a.name, std::move(v));
    }
    if (p.requires_replace.empty()) {
      if (!out.count("id")) out.emplace("id", prior.Attr("id"));
      p.planned = Value::Object(std::move(out));
      return p;
    }
    out.clear();
  }
  // A create, or a replacement, which plans like a create.
  for (const Attribute& a : attrs) {
    out.emplace(a.name, PlanCreate(a, proposed.Attr(a.name), config.Attr(a.name)));
  }
  if (!out.count("id")) out.emplace("id", Value::Unknown());
  p.planned = Value::Object(std::move(out));
  return p;
}

}  // namespace

PlanResult Runtime::PlanResourceChange(const std::string& type, const DynamicValue& prior_state,
                                       const DynamicValue& proposed_new_state,
                                       const DynamicValue& config,
                                       const std::string& prior_private) {
  PlanResult r;
  r.planned_private = prior_private;
  r.planned_state = DynamicValue{"\xc0", ""};
  internal::Guard(&r.diagnostics, [&] {
    const Resource* res = FindResource(type, &r.diagnostics);
    if (res == nullptr) return;
    const Type& t = StateType(*res);
    Value values[3];
    if (!internal::DecodeInputs(type, t,
                                {{"prior state", &prior_state},
                                 {"proposed new state", &proposed_new_state},
                                 {"configuration", &config}},
                                values, &r.diagnostics)) {
      return;
    }
    const Value& prior = values[0];
    const Value& proposed = values[1];
    if (proposed.IsNull()) return;  // destroy
    Plan p = PlanObject(res->attributes, prior, proposed, values[2]);
    if (!prior.IsNull() && p.planned == prior) {
      // No difference: the prior bytes as they came, so Terraform sees no change.
      r.planned_state =
          prior_state.msgpack.empty() ? internal::EncodeDynamic(prior, t) : prior_state;
      return;
    }
    r.planned_state = internal::EncodeDynamic(p.planned, t);
    r.requires_replace = std::move(p.requires_replace);
  });
  r.planned_identity = IdentityFor(type, r.planned_state);
  return r;
}

}  // namespace tf
