// ValidateDataSourceConfig and ReadDataSource.
#include "base/format.h"
#include "framework/resource_data.h"
#include "framework/runtime.h"
#include "framework/runtime_internal.h"

namespace tf {

using internal::Error;

// Validates and reads data sources. Both entry points run inside Guard and begin with
// FindDataSource, which looks the type up, decodes the configuration into `cfg` and returns null
// after adding an error. ReadDataSource then needs a configured Meta, builds a handle from the
// configuration and runs the read callback under a read scope, so that a Stop can end it. `*state`
// is a MessagePack null from the start and is replaced only when the whole read has succeeded.
const DataSource* Runtime::FindDataSource(const std::string& type, const DynamicValue& config,
                                          Value* cfg, Diagnostics* diags) const {
  auto it = provider_.data_sources.find(type);
  if (it == provider_.data_sources.end()) {
    diags->push_back(Error(base::Format("unknown data source %s", base::Quote(type))));
    return nullptr;
  }
  // The types are keyed by the address of the entry inside `provider_`, so a copy of the entry
  // would not be found.
  const Type& t = data_types_.at(&it->second);
  if (!internal::DecodeInputs(type, t, {{"configuration", &config}}, cfg, diags)) return nullptr;
  return &it->second;
}

Diagnostics Runtime::ValidateDataSourceConfig(const std::string& type, const DynamicValue& config) {
  Diagnostics diags;
  internal::Guard(&diags, [&] {
    Value cfg;
    const DataSource* ds = FindDataSource(type, config, &cfg, &diags);
    if (ds == nullptr) return;
    internal::Validate(ds->attributes, cfg, &diags);
  });
  return diags;
}

Diagnostics Runtime::ReadDataSource(const std::string& type, const DynamicValue& config,
                                    DynamicValue* state) {
  Diagnostics diags;
  *state = DynamicValue{"\xc0", ""};
  internal::Guard(&diags, [&] {
    Value cfg;
    const DataSource* ds = FindDataSource(type, config, &cfg, &diags);
    if (ds == nullptr) return;
    Meta meta;
    if (!ConfiguredMeta(&meta, &diags)) return;
    // Unknown values reach the callback as nulls, and the handle starts without an ID.
    ResourceData d(&ds->attributes, internal::AttrMap(cfg, ds->attributes, true), "");
    if (ds->read) {
      internal::ReadScope scope(ReadToken());
      base::Status st = ds->read(d, meta);
      if (!st.ok()) {
        diags.push_back(scope.Failed(st.message()));
        return;
      }
    }
    *state = internal::EncodeDynamic(internal::StateOf(d), data_types_.at(ds));
  });
  return diags;
}

}  // namespace tf
