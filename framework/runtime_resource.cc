// UpgradeResourceState, ReadResource and ImportResourceState.
#include "base/format.h"
#include "framework/identity.h"
#include "framework/resource_data.h"
#include "framework/runtime.h"
#include "framework/runtime_internal.h"

namespace tf {

using internal::Error;

// Turns stored state JSON into a state of the current schema. The result starts as nil and is
// filled only at the end, so each early return leaves nil, with a diagnostic beside it except
// where there was no stored state at all.
UpgradeResult Runtime::UpgradeResourceState(const std::string& type, int64_t version,
                                            const std::string& raw_json, bool has_flatmap) {
  UpgradeResult r;
  r.upgraded_state.msgpack.assign(1, '\xc0');  // nil until decoded
  internal::Guard(&r.diagnostics, [&] {
    const Resource* res = FindResource(type, &r.diagnostics);
    if (res == nullptr) return;
    // Empty JSON alone is not an error: the nil state goes back without a diagnostic. Only a state
    // in the old flatmap form is refused.
    if (raw_json.empty()) {
      if (has_flatmap) {
        r.diagnostics.push_back(Error(base::Format(
            "the state of %s is in the legacy flatmap format, which is not supported", type)));
      }
      return;
    }
    // An equal or lower version goes on. With a schema version of 0, stored version 1 is refused
    // and version 0 is decoded.
    if (version > res->schema_version) {
      r.diagnostics.push_back(
          Error(base::Format("the state of %s has schema version %d; this provider knows up to %d",
                             type, version, res->schema_version)));
      return;
    }
    // Every schema so far is version 0: the stored JSON only needs fitting to
    // the current attributes (unknown keys dropped, missing ones null).
    const Type& t = StateType(*res);
    base::Result<Value> state = DecodeStateJson(raw_json, t);
    if (!state.ok()) {
      r.diagnostics.push_back(
          Error(base::Format("invalid stored state of %s: %s", type, state.error())));
      return;
    }
    r.upgraded_state =
        internal::EncodeDynamic(internal::WithoutWriteOnly(*state, res->attributes), t);
  });
  return r;
}

// The reply starts as the state and private data that came in and new_state is replaced only after
// a successful read, so an error or an exception in the callback keeps the object in the state.
ReadResult Runtime::ReadResource(const std::string& type, const DynamicValue& current_state,
                                 const std::string& private_data) {
  ReadResult r;
  r.private_data = private_data;
  r.new_state = current_state.msgpack.empty() && current_state.json.empty()
                    ? DynamicValue{"\xc0", ""}
                    : current_state;
  internal::Guard(&r.diagnostics, [&] {
    const Resource* res = FindResource(type, &r.diagnostics);
    if (res == nullptr) return;
    const Type& t = StateType(*res);
    base::Result<Value> cur = internal::DecodeDynamic(current_state, t);
    if (!cur.ok()) {
      r.diagnostics.push_back(Error(base::Format("invalid state of %s: %s", type, cur.error())));
      return;
    }
    // A null state has nothing to refresh. It returns before the meta value is asked for, so it
    // needs no configured provider.
    if (cur->IsNull()) return;
    Meta meta;
    if (!ConfiguredMeta(&meta, &r.diagnostics)) return;
    ResourceData d(&res->attributes, internal::AttrMap(*cur, res->attributes, true),
                   internal::IdOf(*cur));
    if (res->read) {
      // The scope has to be alive while the callback runs, so that a Stop can cancel it, and still
      // when Failed turns the callback's error into a diagnostic.
      internal::ReadScope scope(ReadToken());
      base::Status st = res->read(d, meta);
      if (!st.ok()) {
        r.diagnostics.push_back(scope.Failed(st.message()));
        return;
      }
    }
    // An empty ID says the object is gone: Terraform drops it from the state.
    r.new_state = internal::EncodeDynamic(d.Id().empty() ? Value::Null() : internal::StateOf(d), t);
  });
  // Worked out from the state that is really returned: the refreshed one, nil for a dropped
  // object, or the old one after a failure.
  r.new_identity = IdentityFor(type, r.new_state);
  return r;
}

ImportResult Runtime::ImportResourceState(const std::string& type, const std::string& id,
                                          const DynamicValue& identity) {
  ImportResult r;
  internal::Guard(&r.diagnostics, [&] {
    const Resource* res = FindResource(type, &r.diagnostics);
    if (res == nullptr) return;
    if (!res->importer) {
      r.diagnostics.push_back(Error(base::Format("resource %s doesn't support import", type)));
      return;
    }
    std::string import_id = id;
    // Either encoding being filled means import by identity. ImportIdOf then gets to write
    // import_id, which until then holds the plain id argument.
    bool by_identity = !identity.msgpack.empty() || !identity.json.empty();
    if (by_identity) {
      if (!res->identity) {
        r.diagnostics.push_back(Error(base::Format("resource %s has no identity", type)));
        return;
      }
      if (!internal::ImportIdOf(type, *res->identity, identity, &import_id, &r.diagnostics)) {
        return;
      }
    }
    Meta meta;
    if (!ConfiguredMeta(&meta, &r.diagnostics)) return;
    // The handle carries the ID and no attributes, so an importer can work only from that text and
    // the meta value.
    ResourceData d(&res->attributes, {}, import_id);
    std::vector<ResourceData> handles;
    if (res->importer->state) {
      internal::ReadScope scope(ReadToken());
      base::Result<std::vector<ResourceData>> out = res->importer->state(d, meta);
      if (!out.ok()) {
        r.diagnostics.push_back(scope.Failed(out.error()));
        return;
      }
      handles = std::move(*out);
    } else {
      // Without a state function the ID is taken as it stands: importing "42" gives one object
      // whose state holds only the id "42".
      handles.push_back(std::move(d));
    }
    // Terraform reads each imported object next; the read fills the rest.
    const Type& t = StateType(*res);
    for (const ResourceData& h : handles) {
      DynamicValue state = internal::EncodeDynamic(internal::StateOf(h), t);
      DynamicValue ident = IdentityFor(type, state);
      r.imported.push_back(ImportedResource{type, std::move(state), std::move(ident), ""});
    }
  });
  return r;
}

}  // namespace tf
