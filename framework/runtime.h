// The tfplugin5 Provider service in plain structs: no gRPC or protobuf type
// appears here. The gRPC layer converts messages to these and back. All
// methods may be called from several threads at once; no lock is held while
// a provider callback runs.
#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "base/cancel.h"
#include "framework/schema.h"
#include "framework/value.h"

namespace tf {

struct Diagnostic {
  enum class Severity { kError = 1, kWarning = 2 };
  Severity severity = Severity::kError;
  std::string summary;
  std::string detail;
  std::vector<std::string> attribute_path;  // attribute names from the top
};
using Diagnostics = std::vector<Diagnostic>;

// What the client (Terraform) says it understands.
struct ClientCapabilities {
  // Terraform 1.11 and later: write-only attributes are kept out of the
  // plan and the state. An older Terraform sends no capabilities.
  bool write_only_attributes_allowed = false;
};

// DynamicValue: MessagePack or JSON bytes; both empty means null.
struct DynamicValue {
  std::string msgpack;
  std::string json;
};

struct UpgradeResult {
  DynamicValue upgraded_state;
  Diagnostics diagnostics;
};
// Every result that carries a state carries the identity of a type that has
// one beside it (empty: none), made from that state: Terraform 1.12 and
// later store exactly what an answer holds, older versions skip it.
struct ReadResult {
  DynamicValue new_state;
  DynamicValue new_identity;
  std::string private_data;
  Diagnostics diagnostics;
};
struct PlanResult {
  DynamicValue planned_state;
  DynamicValue planned_identity;
  std::vector<std::vector<std::string>> requires_replace;  // attribute paths
  std::string planned_private;
  bool legacy_type_system = true;
  Diagnostics diagnostics;
};
struct ApplyResult {
  DynamicValue new_state;
  DynamicValue new_identity;
  std::string private_data;
  bool legacy_type_system = true;
  Diagnostics diagnostics;
};
struct ImportedResource {
  std::string type_name;
  DynamicValue state;
  DynamicValue identity;
  std::string private_data;
};
struct ImportResult {
  std::vector<ImportedResource> imported;
  Diagnostics diagnostics;
};
// One event of a listing's stream: an object found (its identity, the name
// shown, and its resource object when asked for), or the diagnostics that
// end the listing.
struct ListEvent {
  DynamicValue identity;
  std::string display_name;
  std::optional<DynamicValue> resource_object;
  Diagnostics diagnostics;
};
// Sends one event to Terraform; false when the stream is gone (Terraform
// cancelled it, having read all it wanted).
using ListSink = std::function<bool(ListEvent event)>;
struct GenerateResult {
  DynamicValue config;
  Diagnostics diagnostics;
};
struct UpgradeIdentityResult {
  DynamicValue upgraded_identity;  // empty: none
  Diagnostics diagnostics;
};

// The implied object type of a list of attributes, plus the implicit `id`
// string of resources (with_id) unless an attribute is named `id`.
Type ImpliedType(const std::vector<Attribute>& attrs, bool with_id);
Type AttributeType(ValueType t);  // kObjectList: a list of empty objects
Type AttributeType(const Attribute& a);

class Runtime {
 public:
  explicit Runtime(Provider provider);

  const Provider& provider() const { return provider_; }

  // Every returned DynamicValue is MessagePack (nil for null). A callback's
  // error becomes one error diagnostic whose summary is its text; nothing
  // throws. Resource callbacks run only after a successful Configure.
  //
  // PrepareProviderConfig validates the configuration with the environment
  // defaults applied, but echoes the configuration unchanged: values taken
  // from the environment (credentials) stay in the process. Configure
  // applies them, calls provider.configure and keeps its meta value.
  Diagnostics PrepareProviderConfig(const DynamicValue& config, DynamicValue* prepared);
  // A non-null write-only attribute is refused unless the client allows
  // them: an older Terraform would store its value like any other.
  Diagnostics ValidateResourceTypeConfig(const std::string& type, const DynamicValue& config,
                                         const ClientCapabilities& client = {});
  Diagnostics ValidateDataSourceConfig(const std::string& type, const DynamicValue& config);
  Diagnostics Configure(const DynamicValue& config);
  UpgradeResult UpgradeResourceState(const std::string& type, int64_t version,
                                     const std::string& raw_json, bool has_flatmap);
  ReadResult ReadResource(const std::string& type, const DynamicValue& current_state,
                          const std::string& private_data);
  // Plans the way the legacy plugin SDK does: defaults planned, state
  // functions applied, computed values unknown on create, suppressed
  // differences and unset-versus-zero keep the prior value, changed
  // force_new attributes listed in requires_replace (the object is then
  // planned like a new one). Without a difference the prior bytes come back.
  // Write-only attributes are planned null, here as in every value below.
  PlanResult PlanResourceChange(const std::string& type, const DynamicValue& prior_state,
                                const DynamicValue& proposed_new_state, const DynamicValue& config,
                                const std::string& prior_private);
  // The new state keeps every known planned value unless a callback set the
  // attribute. A failed create whose callback set the ID returns that state
  // beside the error (Terraform taints it); a failed update returns the prior
  // values plus what the callback set, so the change is planned again. The
  // callbacks get write-only values from `config`.
  ApplyResult ApplyResourceChange(const std::string& type, const DynamicValue& prior_state,
                                  const DynamicValue& planned_state, const DynamicValue& config,
                                  const std::string& planned_private);
  // An import by ID (`identity` empty), or by identity (`id` empty): the
  // identity's parts, checked against the identity schema, joined by "/"
  // are the ID the importer gets; a part missing or mistyped is an error on
  // it, and nothing is called.
  ImportResult ImportResourceState(const std::string& type, const std::string& id,
                                   const DynamicValue& identity = {});
  // A stored identity fitted to the current identity schema (version 0: as
  // it is); nothing stored gives nothing, without error.
  UpgradeIdentityResult UpgradeResourceIdentity(const std::string& type, int64_t version,
                                                const std::string& raw_json);
  // Terraform calls it with a wholly known configuration. The state is the
  // configuration plus what the read callback set, and the ID it set; null
  // when the read failed.
  Diagnostics ReadDataSource(const std::string& type, const DynamicValue& config,
                             DynamicValue* state);
  // List resources (Terraform 1.14's `terraform query`). The configuration
  // is the `config` block's object; ValidateListResourceConfig accepts
  // unknown values in it, ListResource needs it wholly known.
  Diagnostics ValidateListResourceConfig(const std::string& type, const DynamicValue& config);
  // Streams at most `limit` objects to `send`, one event each, and stops
  // (asking the service for nothing more) at the limit or when `send` says
  // the stream is gone. The listing is a read: Stop ends it at once. An
  // error comes as the last event, with its diagnostics only.
  void ListResource(const std::string& type, const DynamicValue& config,
                    bool include_resource_object, int64_t limit, const ListSink& send);
  // The configuration a user would write for a state (Terraform 1.14's
  // generated configuration): the state's values less those Terraform
  // computes or masks (computed-only, write-only and sensitive attributes,
  // the implicit `id`) and those a configuration leaves out to the same
  // effect (defaults, and zero values of optional attributes without one).
  // A null state gives a null configuration.
  GenerateResult GenerateResourceConfig(const std::string& type, const DynamicValue& state);
  // Terraform asks to stop (the user interrupted it). What only reads (the
  // callbacks of Configure, ReadResource, ImportResourceState and
  // ReadDataSource) runs in a base::CancelScope: Stop cancels the token of
  // every such call in flight, and one that then fails returns the stop
  // error. Reads that arrive later are served. An ApplyResourceChange in
  // flight runs to its end, so that Terraform records what the service did;
  // one that arrives after Stop calls nothing and returns the stop error.
  // Returns at once.
  void Stop();

 private:
  // The resource definition; nullptr (and an error diagnostic) when unknown.
  const Resource* FindResource(const std::string& type, Diagnostics* diags) const;
  // The object type of a resource's state (its attributes and `id`), made
  // once when the runtime is built.
  const Type& StateType(const Resource& res) const { return state_types_.at(&res); }
  // The identity answer for a state this runtime returns (see ReadResult).
  DynamicValue IdentityFor(const std::string& type, const DynamicValue& state) const;
  // The data source definition, with the configuration decoded into *cfg;
  // nullptr (and an error diagnostic) when the type is unknown or the
  // configuration does not decode.
  const DataSource* FindDataSource(const std::string& type, const DynamicValue& config, Value* cfg,
                                   Diagnostics* diags) const;
  // The list resource and the managed type whose objects it yields, with
  // the configuration decoded into *cfg; nullptr (and an error diagnostic)
  // when either type is unknown, the managed type has no identity, or the
  // configuration does not decode.
  const tf::ListResource* FindList(const std::string& type, const DynamicValue& config, Value* cfg,
                                   const Resource** res, Diagnostics* diags) const;
  // The meta value of the last successful configure; false (and an error
  // diagnostic) when there was none.
  bool ConfiguredMeta(Meta* meta, Diagnostics* diags) const;
  Meta meta() const;
  // The token that the next Stop cancels, for a read-only callback.
  std::shared_ptr<base::CancelToken> ReadToken() const;
  Provider provider_;
  std::map<const Resource*, Type> state_types_;
  std::map<const DataSource*, Type> data_types_;
  std::map<const tf::ListResource*, Type> list_types_;  // config block types
  Type config_type_;                                    // the provider configuration's object type
  mutable std::mutex meta_mu_;  // guards meta_ and configured_ only, never held in a callback
  Meta meta_;
  bool configured_ = false;
  mutable std::mutex stop_mu_;  // guards read_token_ only
  std::shared_ptr<base::CancelToken> read_token_ = std::make_shared<base::CancelToken>();
  std::atomic<bool> stopped_{false};
};

}  // namespace tf
