// The Runtime's shared helpers, the implied types and Stop.
// The provider RPCs live in runtime_provider.cc; plan, apply and the other
// resource RPCs in plan.cc, apply.cc and runtime_resource.cc, the data
// source RPCs in runtime_data_source.cc, identities in runtime_identity.cc,
// listings in runtime_list.cc and generated configuration in generate.cc.
#include "framework/runtime.h"

#include <utility>

#include "base/format.h"
#include "framework/attr_convert.h"
#include "framework/resource_data.h"
#include "framework/runtime_internal.h"

namespace tf {

namespace internal {

Diagnostic Error(std::string summary, std::vector<std::string> path) {
  Diagnostic d;
  d.severity = Diagnostic::Severity::kError;
  d.summary = std::move(summary);
  d.attribute_path = std::move(path);
  return d;
}

// Use it only where the operation changed nothing, because the detail text promises that to the
// user. A non-empty cause is added after a blank line, so the underlying error is not lost.
Diagnostic Stopped(const std::string& cause) {
  Diagnostic d = Error("Terraform stopped the operation");
  d.detail =
      "Terraform asked the provider to stop (the run was interrupted) before this operation "
      "ended; the operation changed nothing at the service.";
  if (!cause.empty()) d.detail += "\n\nIt ended with: " + cause;
  return d;
}

// The token decides, not the error text: a read that fails once its token is cancelled is reported
// as stopped, whatever went wrong.
Diagnostic ReadScope::Failed(std::string error) const {
  return token_->canceled() ? Stopped(error) : Error(std::move(error));
}

base::Result<Value> DecodeDynamic(const DynamicValue& dv, const Type& type) {
  if (!dv.msgpack.empty()) return DecodeMsgpack(dv.msgpack, type);
  return DecodeJson(dv.json, type);
}

DynamicValue EncodeDynamic(const Value& v, const Type& type) {
  return DynamicValue{EncodeMsgpack(v, type), ""};
}

// `out` must point to room for as many Values as there are inputs; they are filled in the order
// listed. The first failure ends the call, with earlier slots already overwritten.
bool DecodeInputs(const std::string& resource_type, const Type& type,
                  std::initializer_list<std::pair<const char*, const DynamicValue*>> inputs,
                  Value* out, Diagnostics* diags) {
  for (const auto& [name, dv] : inputs) {
    base::Result<Value> v = DecodeDynamic(*dv, type);
    if (!v.ok()) {
      diags->push_back(Error(base::Format("invalid %s of %s: %s", name, resource_type, v.error())));
      return false;
    }
    *out++ = std::move(*v);
  }
  return true;
}

std::map<std::string, Value> AttrMap(const Value& obj, const std::vector<Attribute>& attrs,
                                     bool unknown_as_null) {
  std::map<std::string, Value> out;
  for (const Attribute& a : attrs) {
    // Write-only attributes come out null whatever obj holds, and so do all attributes of an
    // object that is not known; the map still gets an entry for each name.
    const Value& v = obj.IsKnown() && !a.write_only ? obj.Attr(a.name) : Value::Null();
    out.emplace(a.name, unknown_as_null && v.IsUnknown() ? Value::Null() : v);
  }
  return out;
}

Value WithoutWriteOnly(const Value& obj, const std::vector<Attribute>& attrs) {
  if (!obj.IsKnown() || obj.IsNull()) return obj;
  std::map<std::string, Value> out = obj.AsObject();
  for (const Attribute& a : attrs) {
    if (a.write_only) out[a.name] = Value::Null();
  }
  return Value::Object(std::move(out));
}

std::string IdOf(const Value& obj) {
  if (!obj.IsKnown()) return "";
  const Value& id = obj.Attr("id");
  return id.IsKnown() && id.kind() == Type::Kind::kString ? id.AsString() : "";
}

Value StateOf(const ResourceData& d) {
  std::map<std::string, Value> attrs;
  for (const Attribute& a : d.schema()) {
    const Value& v = d.Raw(a.name);
    // A value with an unknown anywhere inside becomes null as a whole: the list ["a", unknown] is
    // stored as null, not as ["a"].
    attrs.emplace(a.name, v.IsWhollyKnown() && !a.write_only ? v : Value::Null());
  }
  // An attribute named `id` was added by the loop and keeps its own value; otherwise the handle's
  // ID is used, as null when empty.
  if (!attrs.count("id")) {
    attrs.emplace("id", d.Id().empty() ? Value::Null() : Value::String(d.Id()));
  }
  return Value::Object(std::move(attrs));
}

Value DefaultOf(const Attribute& a) {
  return a.default_value ? ToValue(*a.default_value) : Value::Null();
}

}  // namespace internal

using internal::Error;

Type AttributeType(ValueType t) {
  switch (t) {
    case ValueType::kBool:
      return Type::Bool();
    case ValueType::kInt:
      return Type::Number();
    case ValueType::kString:
      return Type::String();
    case ValueType::kStringList:
      return Type::List(Type::String());
    case ValueType::kObjectList:
      return Type::List(Type::Object({}));
  }
  return Type::String();
}

Type AttributeType(const Attribute& a) {
  if (a.type != ValueType::kObjectList) return AttributeType(a.type);
  // ImpliedType calls back here for each element attribute, so deeper nesting resolves too;
  // elements get no implicit `id`. An elem with one kInt `port` gives List(Object({port:
  // Number})).
  return Type::List(ImpliedType(a.elem, false));
}

Type ImpliedType(const std::vector<Attribute>& attrs, bool with_id) {
  std::map<std::string, Type> types;
  for (const Attribute& a : attrs) types.emplace(a.name, AttributeType(a));
  if (with_id) types.emplace("id", Type::String());  // an explicit `id` wins
  return Type::Object(std::move(types));
}

// config_type_ is computed from provider_, which works because provider_ is declared, and so
// initialised, before it. The type maps are keyed by the addresses of entries inside provider_, so
// those entries must stay in place while the runtime lives.
Runtime::Runtime(Provider provider)
    : provider_(std::move(provider)), config_type_(ImpliedType(provider_.attributes, false)) {
  for (const auto& [name, res] : provider_.resources) {
    state_types_.emplace(&res, ImpliedType(res.attributes, true));
  }
  for (const auto& [name, ds] : provider_.data_sources) {
    data_types_.emplace(&ds, ImpliedType(ds.attributes, true));
  }
  for (const auto& [name, list] : provider_.list_resources) {
    list_types_.emplace(&list, ImpliedType(list.attributes, false));
  }
}

Meta Runtime::meta() const {
  std::lock_guard<std::mutex> lock(meta_mu_);
  return meta_;
}

bool Runtime::ConfiguredMeta(Meta* meta, Diagnostics* diags) const {
  // One lock covers the flag and the value, so the two are read as a pair. On failure *meta is
  // left alone.
  std::lock_guard<std::mutex> lock(meta_mu_);
  if (!configured_) {
    diags->push_back(Error("the provider has not been configured"));
    return false;
  }
  *meta = meta_;
  return true;
}

const Resource* Runtime::FindResource(const std::string& type, Diagnostics* diags) const {
  auto it = provider_.resources.find(type);
  if (it == provider_.resources.end()) {
    diags->push_back(Error(base::Format("unknown resource type %s", base::Quote(type))));
    return nullptr;
  }
  // This address is also the key StateType looks up, so pass on this object and not a copy of it.
  return &it->second;
}

std::shared_ptr<base::CancelToken> Runtime::ReadToken() const {
  // The shared pointer keeps the token alive for a read still in flight after Stop has replaced
  // it.
  std::lock_guard<std::mutex> lock(stop_mu_);
  return read_token_;
}

void Runtime::Stop() {
  stopped_ = true;
  std::shared_ptr<base::CancelToken> in_flight;
  {
    // Reads that arrive after the Stop get a fresh token and are served.
    std::lock_guard<std::mutex> lock(stop_mu_);
    in_flight = std::exchange(read_token_, std::make_shared<base::CancelToken>());
  }
  // Cancelled after the lock is released, so whatever Cancel sets off does not run with stop_mu_
  // held and new reads can fetch their token meanwhile.
  in_flight->Cancel();
}

}  // namespace tf
