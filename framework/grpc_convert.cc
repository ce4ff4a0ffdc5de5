/*
 * Translates between tfplugin5 messages and the framework's plain structs, and builds the answers
 * that follow from the provider definition alone: schemas, identity schemas and metadata. The
 * functions hold no state; each writes into a message the caller owns, and the larger builders
 * rest on the small ToProto overloads. In protobuf a mutable_ accessor marks its submessage as
 * present even when nothing is then written to it, so optional parts are touched only after a
 * test, here or in the caller.
 */
#include "framework/grpc_convert.h"

#include "framework/identity.h"

namespace tf {
namespace {

void Capabilities(tfplugin5::ServerCapabilities* out) {
  // The schema never changes within one provider version, so Terraform may
  // reuse it instead of asking every new process.
  out->set_get_provider_schema_optional(true);
  // Terraform 1.14 and later ask the provider for the configuration it
  // generates for imported and listed objects.
  out->set_generate_resource_config(true);
}

}  // namespace

// An unset message reads as its default instance, so both forms come out empty, which is how the
// framework represents null.
DynamicValue FromProto(const tfplugin5::DynamicValue& v) {
  return DynamicValue{.msgpack = v.msgpack(), .json = v.json()};
}

void ToProto(const DynamicValue& v, tfplugin5::DynamicValue* out) {
  // MessagePack wins when both forms are filled, so the JSON copy is then not sent.
  if (!v.msgpack.empty()) {
    out->set_msgpack(v.msgpack);
  } else if (!v.json.empty()) {
    out->set_json(v.json);
  } else {
    out->set_msgpack(std::string("\xc0", 1));
  }
}

// Each element becomes an attribute-name step, so {"name"} gives a path of one step. List indexes
// and map keys cannot be expressed this way.
void ToProto(const std::vector<std::string>& path, tfplugin5::AttributePath* out) {
  for (const std::string& name : path) out->add_steps()->set_attribute_name(name);
}

void AddDiagnostics(const Diagnostics& diags,
                    google::protobuf::RepeatedPtrField<tfplugin5::Diagnostic>* out) {
  for (const Diagnostic& d : diags) {
    tfplugin5::Diagnostic* p = out->Add();
    // Anything that is not a warning goes out as an error, so a severity added later would be
    // reported as an error until it is mapped here.
    p->set_severity(d.severity == Diagnostic::Severity::kWarning ? tfplugin5::Diagnostic::WARNING
                                                                 : tfplugin5::Diagnostic::ERROR);
    p->set_summary(d.summary);
    p->set_detail(d.detail);
    // Calling mutable_attribute() for an empty path would attach an empty attribute path to a
    // diagnostic that concerns no single attribute.
    if (!d.attribute_path.empty()) ToProto(d.attribute_path, p->mutable_attribute());
  }
}

void AddError(const std::string& summary, const std::string& detail,
              google::protobuf::RepeatedPtrField<tfplugin5::Diagnostic>* out) {
  Diagnostic d;
  d.summary = summary;
  d.detail = detail;
  // Severity and path keep the defaults of Diagnostic.
  AddDiagnostics({d}, out);
}

void ToProto(const std::vector<DeclaredAttribute>& attrs, int64_t version, tfplugin5::Schema* out) {
  out->set_version(version);
  tfplugin5::Schema::Block* block = out->mutable_block();
  block->set_description_kind(tfplugin5::PLAIN);
  for (const DeclaredAttribute& a : attrs) {
    tfplugin5::Schema::Attribute* p = block->add_attributes();
    p->set_name(a.name);
    // The type travels as JSON text: a string attribute is "string" with its quotes, a list of
    // strings is ["list","string"].
    p->set_type(a.type_json);
    p->set_description(a.description);
    p->set_description_kind(tfplugin5::PLAIN);
    p->set_required(a.required);
    p->set_optional(a.optional);
    p->set_computed(a.computed);
    p->set_sensitive(a.sensitive);
    p->set_write_only(a.write_only);
  }
}

void SchemaResponse(const Provider& provider, tfplugin5::GetProviderSchema::Response* out) {
  // The flag asks for the implicit "id" attribute. Resources and data sources get it; the provider
  // block and list configurations do not.
  ToProto(DeclaredAttributes(provider.attributes, false), 0, out->mutable_provider());
  for (const auto& [name, r] : provider.resources) {
    // Indexing the map creates the entry, so a type without attributes is still announced.
    ToProto(DeclaredAttributes(r.attributes, true), r.schema_version,
            &(*out->mutable_resource_schemas())[name]);
  }
  for (const auto& [name, ds] : provider.data_sources) {
    ToProto(DeclaredAttributes(ds.attributes, true), 0,
            &(*out->mutable_data_source_schemas())[name]);
  }
  for (const auto& [name, list] : provider.list_resources) {
    ToProto(DeclaredAttributes(list.attributes, false), 0,
            &(*out->mutable_list_resource_schemas())[name]);
  }
  Capabilities(out->mutable_server_capabilities());
}

void IdentitySchemasResponse(const Provider& provider,
                             tfplugin5::GetResourceIdentitySchemas::Response* out) {
  for (const auto& [name, r] : provider.resources) {
    // A type without an identity gets no entry at all, rather than an empty schema.
    if (!r.identity) continue;
    tfplugin5::ResourceIdentitySchema& s = (*out->mutable_identity_schemas())[name];
    s.set_version(r.identity->version);
    const Type t = internal::IdentityType(*r.identity);
    for (const IdentityAttribute& a : r.identity->attributes) {
      tfplugin5::ResourceIdentitySchema::IdentityAttribute* p = s.add_identity_attributes();
      p->set_name(a.name);
      // The lookup is by name and at() throws if the name is absent, so IdentityType must yield
      // every attribute listed in the identity.
      p->set_type(t.attrs().at(a.name).Json());
      // The two flags are always opposites: exactly one of them is true for each attribute.
      p->set_required_for_import(!a.optional_for_import);
      p->set_optional_for_import(a.optional_for_import);
      p->set_description(a.description);
    }
  }
}

// An empty identity would be written here as nil and count as present, so the handlers test
// msgpack before they call this.
void ToProto(const DynamicValue& identity, tfplugin5::ResourceIdentityData* out) {
  ToProto(identity, out->mutable_identity_data());
}

// Lists type names only, with the same capabilities as the full schema answer so that the two
// cannot disagree.
void MetadataResponse(const Provider& provider, tfplugin5::GetProviderMetadata::Response* out) {
  Capabilities(out->mutable_server_capabilities());
  for (const auto& [name, r] : provider.resources) out->add_resources()->set_type_name(name);
  for (const auto& [name, ds] : provider.data_sources) {
    out->add_data_sources()->set_type_name(name);
  }
  for (const auto& [name, list] : provider.list_resources) {
    out->add_list_resources()->set_type_name(name);
  }
}

}  // namespace tf
