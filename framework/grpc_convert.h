// Conversions between the generated tfplugin5 messages and the framework's
// plain structs. Only the gRPC layer includes this.
#pragma once

#include <string>
#include <vector>

#include "framework/runtime.h"
#include "framework/schema_json.h"
#include "tfplugin5.pb.h"

namespace tf {

DynamicValue FromProto(const tfplugin5::DynamicValue& v);
// Always MessagePack: a null value (both forms empty) becomes nil (0xc0),
// which every Terraform version decodes.
void ToProto(const DynamicValue& v, tfplugin5::DynamicValue* out);

void ToProto(const std::vector<std::string>& path, tfplugin5::AttributePath* out);
void AddDiagnostics(const Diagnostics& diags,
                    google::protobuf::RepeatedPtrField<tfplugin5::Diagnostic>* out);
void AddError(const std::string& summary, const std::string& detail,
              google::protobuf::RepeatedPtrField<tfplugin5::Diagnostic>* out);

void ToProto(const std::vector<DeclaredAttribute>& attrs, int64_t version, tfplugin5::Schema* out);
// The whole GetSchema answer for a provider definition.
void SchemaResponse(const Provider& provider, tfplugin5::GetProviderSchema::Response* out);
// The identity schemas of the provider's types that have one.
void IdentitySchemasResponse(const Provider& provider,
                             tfplugin5::GetResourceIdentitySchemas::Response* out);
// An identity answer: set only when there is one (empty stays unset, which
// Terraform reads as "no identity").
void ToProto(const DynamicValue& identity, tfplugin5::ResourceIdentityData* out);
void MetadataResponse(const Provider& provider, tfplugin5::GetProviderMetadata::Response* out);

}  // namespace tf
