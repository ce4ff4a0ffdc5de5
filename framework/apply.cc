// ApplyResourceChange: create, update or delete through the callbacks, and
// the state Terraform records, also when a callback fails half-way.
#include <set>

#include "base/format.h"
#include "framework/resource_data.h"
#include "framework/runtime.h"
#include "framework/runtime_internal.h"

namespace tf {
namespace {

using internal::Error;

// The handle for create and update: the planned values, unknowns as null,
// for attributes with a state function the configured text (the plan holds
// the function's result), and the configured write-only values, which
// nothing but this configuration carries.
ResourceData Handle(const std::vector<Attribute>* attrs, const Value& planned, const Value& config,
                    std::string id) {
  std::map<std::string, Value> values = internal::AttrMap(planned, *attrs, true);
  for (const Attribute& a : *attrs) {
    const Value& c = config.Attr(a.name);
    if (a.state_func && !a.write_only && c.IsKnown() && c.kind() == Type::Kind::kString) {
      values[a.name] = c;
    }
  }
  ResourceData d(attrs, std::move(values), std::move(id));
  for (const Attribute& a : *attrs) {
    if (a.write_only) d.SetWriteOnly(a.name, config.Attr(a.name));
  }
  return d;
}

// The state after a callback ran. An attribute the callback set keeps what
// it set. Any other keeps its planned value when that was known (Terraform
// holds the provider to it); else the configured value under its state
// function, else null. Write-only attributes are null. `base` supplies
// values not set by the callback in place of the plan (the prior state after
// a failed update).
Value NewState(const ResourceData& d, const Value& base, const Value& config, bool base_is_plan) {
  std::map<std::string, Value> attrs;
  for (const Attribute& a : d.schema()) {
    Value v;
    const Value& b = base.Attr(a.name);
    const Value& c = config.Attr(a.name);
    if (a.write_only) {
      // Never kept, whatever the plan held.
    } else if (d.SetByCallback(a.name)) {
      v = d.Raw(a.name);
    } else if (b.IsWhollyKnown()) {
      v = b;
    } else if (base_is_plan && a.state_func && c.IsKnown() && c.kind() == Type::Kind::kString) {
      v = Value::String(a.state_func(c.AsString()));
    }
    attrs.emplace(a.name, v.IsWhollyKnown() ? v : Value::Null());
  }
  if (!attrs.count("id")) attrs.emplace("id", Value::String(d.Id()));
  return Value::Object(std::move(attrs));
}

}  // namespace

ApplyResult Runtime::ApplyResourceChange(const std::string& type, const DynamicValue& prior_state,
                                         const DynamicValue& planned_state,
                                         const DynamicValue& config,
                                         const std::string& planned_private) {
  ApplyResult r;
  r.private_data = planned_private;
  r.new_state = prior_state.msgpack.empty() && prior_state.json.empty() ? DynamicValue{"\xc0", ""}
                                                                        : prior_state;
  internal::Guard(&r.diagnostics, [&] {
    // Once Terraform has stopped, nothing new is sent to the service; a
    // change already begun runs to its end (its callbacks set no scope).
    if (stopped_) {
      r.diagnostics.push_back(internal::Stopped());
      return;
    }
    const Resource* res = FindResource(type, &r.diagnostics);
    if (res == nullptr) return;
    const Type& t = StateType(*res);
    Value values[3];
    if (!internal::DecodeInputs(type, t,
                                {{"prior state", &prior_state},
                                 {"planned state", &planned_state},
                                 {"configuration", &config}},
                                values, &r.diagnostics)) {
      return;
    }
    const Value& prior = values[0];
    const Value& planned = values[1];
    const Value& cfg = values[2];
    const Value kNull;
    Meta meta;
    if (!ConfiguredMeta(&meta, &r.diagnostics)) return;

    if (planned.IsNull()) {
      if (prior.IsNull()) return;
      ResourceData d(&res->attributes, internal::AttrMap(prior, res->attributes, true),
                     internal::IdOf(prior));
      base::Status st = res->del ? res->del(d, meta) : base::OkStatus();
      if (!st.ok()) {
        r.diagnostics.push_back(Error(st.message()));  // the object stays in the state
        return;
      }
      r.new_state = internal::EncodeDynamic(kNull, t);
      return;
    }

    bool create = prior.IsNull();
    ResourceData d = Handle(&res->attributes, planned, cfg, create ? "" : internal::IdOf(prior));
    const CrudFunc& fn = create ? res->create : res->update;
    base::Status st;
    if (fn) {
      st = fn(d, meta);
    } else if (create) {
      st = base::Status::Error(base::Format("resource %s doesn't support create", type));
    }
    if (st.ok() && d.Id().empty()) {
      st = base::Status::Error(
          base::Format("the %s of %s returned no resource ID", create ? "create" : "update", type));
      r.new_state = internal::EncodeDynamic(kNull, t);
      r.diagnostics.push_back(Error(st.message()));
      return;
    }
    if (!st.ok()) r.diagnostics.push_back(Error(st.message()));
    if (d.Id().empty()) {
      // Nothing exists (create) or nothing is known beyond the prior state.
      if (create) r.new_state = internal::EncodeDynamic(kNull, t);
      return;
    }
    // A create that failed after the ID was set is recorded (tainted), so
    // that nothing is orphaned at the service. A failed update records the
    // prior values plus what the callback set, so the change is planned again.
    bool failed_update = !st.ok() && !create;
    r.new_state = internal::EncodeDynamic(
        NewState(d, failed_update ? prior : planned, cfg, !failed_update), t);
  });
  r.new_identity = IdentityFor(type, r.new_state);
  return r;
}

}  // namespace tf
