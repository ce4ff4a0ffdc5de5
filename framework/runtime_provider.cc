// PrepareProviderConfig, ValidateResourceTypeConfig and Configure: the
// validation callbacks and the environment defaults of provider attributes.
#include <cstdlib>

#include "base/format.h"
#include "framework/attr_convert.h"
#include "framework/resource_data.h"
#include "framework/runtime.h"
#include "framework/runtime_internal.h"

namespace tf {

using internal::Error;

namespace internal {

void Validate(const std::vector<Attribute>& attrs, const Value& config, Diagnostics* diags) {
  if (!config.IsKnown()) return;
  for (const Attribute& a : attrs) {
    const Value& v = config.Attr(a.name);
    // Terraform only checks that a required argument is written; a null
    // (from a null variable or generated configuration) is refused here, as
    // the plugin SDK refuses it. An unknown is checked again at plan.
    if (v.IsNull() && a.required && !a.default_value) {
      Diagnostic d = Error("Missing required argument", {a.name});
      d.detail = base::Format("The argument %s is required, but no definition was found.",
                              base::Quote(a.name));
      diags->push_back(std::move(d));
      continue;
    }
    if (v.IsNull() || !v.IsWhollyKnown()) continue;
    for (const std::string& other : a.conflicts_with) {
      const Value& o = config.Attr(other);
      if (o.IsNull() || !o.IsWhollyKnown()) continue;  // an unknown may still turn out null
      Diagnostic d = Error("Conflicting configuration arguments", {a.name});
      d.detail = base::Format("%s: conflicts with %s", base::Quote(a.name), other);
      diags->push_back(std::move(d));
    }
    if (a.type == ValueType::kInt && !v.AsNumber().is_int) {
      diags->push_back(Error(base::Format("%s: a whole number is required", a.name), {a.name}));
      continue;
    }
    if (!a.validate) continue;
    std::vector<std::string> warnings, errors;
    a.validate(FromValue(v, a.type), a.name, &warnings, &errors);
    for (std::string& w : warnings) {
      Diagnostic d = Error(std::move(w), {a.name});
      d.severity = Diagnostic::Severity::kWarning;
      diags->push_back(std::move(d));
    }
    for (std::string& e : errors) diags->push_back(Error(std::move(e), {a.name}));
  }
}

}  // namespace internal

namespace {

// A Terraform that does not know write-only attributes would keep their
// values in the plan and the state: a non-null one (an unknown may become
// anything) is refused before anything is planned.
void RefuseWriteOnly(const std::vector<Attribute>& attrs, const Value& config, Diagnostics* diags) {
  if (!config.IsKnown() || config.IsNull()) return;
  for (const Attribute& a : attrs) {
    if (!a.write_only || config.Attr(a.name).IsNull()) continue;
    Diagnostic d = Error("Write-only attribute not supported", {a.name});
    d.detail = base::Format(
        "The attribute %s is write-only: Terraform keeps its value out of the plan and the "
        "state, which needs Terraform 1.11 or later. Upgrade Terraform, or leave %s unset.",
        base::Quote(a.name), a.name);
    diags->push_back(std::move(d));
  }
}

// The value of an environment variable text for an attribute type.
bool FromText(const std::string& text, ValueType t, Value* out) {
  static const std::map<std::string, bool> kBools = {
      {"1", true},    {"t", true},      {"T", true},      {"TRUE", true},
      {"true", true}, {"True", true},   {"0", false},     {"f", false},
      {"F", false},   {"FALSE", false}, {"false", false}, {"False", false}};
  int64_t i;
  switch (t) {
    case ValueType::kString:
      *out = Value::String(text);
      return true;
    case ValueType::kBool:
      if (!kBools.count(text)) return false;
      *out = Value::Bool(kBools.at(text));
      return true;
    case ValueType::kInt:
      if (!base::ParseInt64(text, &i)) return false;
      *out = Value::Int(i);
      return true;
    case ValueType::kStringList:
      *out = ToValue(base::Split(text, ","));
      return true;
    case ValueType::kObjectList:
      return false;
  }
  return false;
}

// Fills null provider attributes from their environment variable (when set
// and not empty) or their default. The variable's text never reaches a
// diagnostic: it may be a secret.
void ApplyEnvDefaults(const std::vector<Attribute>& attrs, std::map<std::string, Value>* values,
                      Diagnostics* diags) {
  for (const Attribute& a : attrs) {
    Value& v = (*values)[a.name];
    if (!v.IsNull()) continue;
    const char* env = a.env_default.empty() ? nullptr : std::getenv(a.env_default.c_str());
    if (env != nullptr && *env != '\0') {
      if (!FromText(env, a.type, &v)) {
        diags->push_back(Error(base::Format("%s: the environment variable %s has an invalid value",
                                            a.name, a.env_default),
                               {a.name}));
      }
    } else {
      v = internal::DefaultOf(a);
    }
  }
}

bool HasError(const Diagnostics& diags) {
  for (const Diagnostic& d : diags) {
    if (d.severity == Diagnostic::Severity::kError) return true;
  }
  return false;
}

}  // namespace

Diagnostics Runtime::PrepareProviderConfig(const DynamicValue& config, DynamicValue* prepared) {
  Diagnostics diags;
  // The configuration goes back as it came: Terraform does not use the
  // prepared value, and values taken from the environment (credentials) are
  // not to leave the process.
  *prepared = config.msgpack.empty() && config.json.empty() ? DynamicValue{"\xc0", ""} : config;
  internal::Guard(&diags, [&] {
    const Type& type = config_type_;
    base::Result<Value> cfg = internal::DecodeDynamic(config, type);
    if (!cfg.ok()) {
      diags.push_back(Error("invalid provider configuration: " + cfg.error()));
      return;
    }
    auto values = internal::AttrMap(*cfg, provider_.attributes, false);
    ApplyEnvDefaults(provider_.attributes, &values, &diags);
    internal::Validate(provider_.attributes, Value::Object(std::move(values)), &diags);
  });
  return diags;
}

Diagnostics Runtime::ValidateResourceTypeConfig(const std::string& type, const DynamicValue& config,
                                                const ClientCapabilities& client) {
  Diagnostics diags;
  internal::Guard(&diags, [&] {
    const Resource* res = FindResource(type, &diags);
    if (res == nullptr) return;
    base::Result<Value> cfg = internal::DecodeDynamic(config, StateType(*res));
    if (!cfg.ok()) {
      diags.push_back(Error(base::Format("invalid configuration of %s: %s", type, cfg.error())));
      return;
    }
    internal::Validate(res->attributes, *cfg, &diags);
    if (!client.write_only_attributes_allowed) RefuseWriteOnly(res->attributes, *cfg, &diags);
  });
  return diags;
}

Diagnostics Runtime::Configure(const DynamicValue& config) {
  Diagnostics diags;
  internal::Guard(&diags, [&] {
    {
      // A configure that fails leaves no meta value behind.
      std::lock_guard<std::mutex> lock(meta_mu_);
      configured_ = false;
      meta_.reset();
    }
    const Type& type = config_type_;
    base::Result<Value> cfg = internal::DecodeDynamic(config, type);
    if (!cfg.ok()) {
      diags.push_back(Error("invalid provider configuration: " + cfg.error()));
      return;
    }
    // Unknown values (references to objects not yet created) read as unset.
    auto values = internal::AttrMap(*cfg, provider_.attributes, true);
    ApplyEnvDefaults(provider_.attributes, &values, &diags);
    if (HasError(diags)) return;
    ResourceData d(&provider_.attributes, std::move(values), "");
    Meta meta;
    if (provider_.configure) {
      internal::ReadScope scope(ReadToken());
      base::Result<Meta> result = provider_.configure(d);
      if (!result.ok()) {
        diags.push_back(scope.Failed(result.error()));
        return;
      }
      meta = std::move(*result);
    }
    std::lock_guard<std::mutex> lock(meta_mu_);
    meta_ = std::move(meta);
    configured_ = true;
  });
  return diags;
}

}  // namespace tf
