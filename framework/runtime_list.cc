// ValidateListResourceConfig and ListResource.
#include "base/format.h"
#include "framework/identity.h"
#include "framework/resource_data.h"
#include "framework/runtime.h"
#include "framework/runtime_internal.h"

namespace tf {

using internal::Error;

// Validates list configurations and streams the objects of a listing. FindList accepts a type only
// if it has a list resource and a managed resource with an identity, since each object sent
// carries one. ListResource gives the list callback a yield function that encodes one object and
// passes it to the sink at once, so nothing is collected. Errors do not come back as a return
// value: they go to the sink as a last event.
const tf::ListResource* Runtime::FindList(const std::string& type, const DynamicValue& config,
                                          Value* cfg, const Resource** res,
                                          Diagnostics* diags) const {
  auto it = provider_.list_resources.find(type);
  auto managed = provider_.resources.find(type);
  if (it == provider_.list_resources.end() || managed == provider_.resources.end() ||
      !managed->second.identity) {
    diags->push_back(Error(base::Format("unknown list resource %s", base::Quote(type))));
    return nullptr;
  }
  const Type& t = list_types_.at(&it->second);
  if (!internal::DecodeInputs(type, t, {{"list configuration", &config}}, cfg, diags)) {
    return nullptr;
  }
  // Terraform sends an object of nulls for a list block without `config`;
  // a null is taken the same way.
  if (cfg->IsNull()) {
    *cfg = Value::Object(internal::AttrMap(Value::Null(), it->second.attributes, false));
  }
  *res = &managed->second;
  return &it->second;
}

Diagnostics Runtime::ValidateListResourceConfig(const std::string& type,
                                                const DynamicValue& config) {
  Diagnostics diags;
  internal::Guard(&diags, [&] {
    Value cfg;
    const Resource* res = nullptr;
    const tf::ListResource* list = FindList(type, config, &cfg, &res, &diags);
    if (list != nullptr) internal::Validate(list->attributes, cfg, &diags);
  });
  return diags;
}

void Runtime::ListResource(const std::string& type, const DynamicValue& config,
                           bool include_resource_object, int64_t limit, const ListSink& send) {
  Diagnostics diags;
  internal::Guard(&diags, [&] {
    Value cfg;
    const Resource* res = nullptr;
    const tf::ListResource* list = FindList(type, config, &cfg, &res, &diags);
    if (list == nullptr) return;
    // Validate lets an unknown configuration pass, so a listing has to refuse it here.
    if (!cfg.IsWhollyKnown()) {
      diags.push_back(Error(base::Format("the configuration of list %s is not known", type)));
      return;
    }
    internal::Validate(list->attributes, cfg, &diags);
    // Only errors end the call here; other diagnostics stay in `diags` and are sent after the
    // objects.
    for (const Diagnostic& d : diags) {
      if (d.severity == Diagnostic::Severity::kError) return;
    }
    if (limit <= 0) return;  // Terraform reads nothing then
    Meta meta;
    if (!ConfiguredMeta(&meta, &diags)) return;
    const Type& t = StateType(*res);
    const Type identity_type = internal::IdentityType(*res->identity);
    int64_t sent = 0;
    bool open = true;
    ListYield yield = [&](const ResourceData& object, const std::string& display_name) {
      // Holds even if a callback ignores a false answer and goes on yielding: nothing more is
      // sent.
      if (!open || sent >= limit) return false;
      Value state = internal::StateOf(object);
      Value identity = internal::IdentityOf(*res->identity, state);
      // A skipped object does not count towards the limit, and true asks the callback for the next
      // one.
      if (identity.IsNull() || !identity.IsWhollyKnown()) return true;  // not an object
      ListEvent e{.identity = internal::EncodeDynamic(identity, identity_type),
                  .display_name = display_name};
      if (include_resource_object) e.resource_object = internal::EncodeDynamic(state, t);
      open = send(std::move(e));
      // With a limit of 3, the first two objects answer true and the third answers false, so the
      // callback need not fetch a fourth. An object the sink refused is not counted.
      return open && ++sent < limit;
    };
    ResourceData d(&list->attributes, internal::AttrMap(cfg, list->attributes, true), "");
    internal::ReadScope scope(ReadToken());
    base::Status st = list->list ? list->list(d, *res, meta, yield) : base::OkStatus();
    // Once the sink has closed the stream, the callback's failure is dropped, as nobody is waiting
    // for it.
    if (!st.ok() && open) diags.push_back(scope.Failed(st.message()));
  });
  if (!diags.empty()) send(ListEvent{.diagnostics = std::move(diags)});
}

}  // namespace tf
