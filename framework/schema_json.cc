/*
 * Settles the flags Terraform is told for each attribute and renders the whole provider definition
 * as one JSON document. SchemaJson passes each attribute list through DeclaredAttributes, which
 * normalises the flags and orders the result, and then through BlockJson, which only formats.
 * Identities bypass that path because their attributes carry import flags instead. No state is
 * kept between calls, but environment variables are read, so the same definition can yield
 * different flags in different environments.
 */
#include "framework/schema_json.h"

#include <algorithm>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "framework/identity.h"
#include "framework/runtime.h"

namespace tf {
namespace {

// A variable that is set but empty does not count, so a required attribute relying on it stays
// required.
bool HasDefault(const Attribute& a) {
  if (a.default_value.has_value()) return true;
  if (a.env_default.empty()) return false;
  const char* v = std::getenv(a.env_default.c_str());
  return v != nullptr && *v != '\0';
}

DeclaredAttribute Declare(const Attribute& a) {
  DeclaredAttribute d{.name = a.name,
                      .type_json = AttributeType(a).Json(),
                      .description = a.description,
                      .sensitive = a.sensitive,
                      .write_only = a.write_only};
  if (a.required && !HasDefault(a)) {
    d.required = true;
  } else {
    // The last term makes an attribute without flags optional, while one that is only computed
    // stays non-optional. A required attribute reaches this branch only when it has a default:
    // required with default "x" gives optional true, computed false.
    d.optional = a.optional || a.required || !a.computed;
    d.computed = a.computed;
  }
  return d;
}

nlohmann::json BlockJson(const std::vector<DeclaredAttribute>& attrs) {
  nlohmann::json out = nlohmann::json::object();
  for (const DeclaredAttribute& a : attrs) {
    // Parsed rather than copied, so that a list type nests as a JSON array instead of a quoted
    // string; malformed text would throw here.
    nlohmann::json j = {{"type", nlohmann::json::parse(a.type_json)},
                        {"description_kind", "plain"}};
    if (!a.description.empty()) j["description"] = a.description;
    for (auto [key, on] : {std::pair{"required", a.required},
                           {"optional", a.optional},
                           {"computed", a.computed},
                           {"sensitive", a.sensitive},
                           {"write_only", a.write_only}}) {
      if (on) j[key] = true;
    }
    out[a.name] = std::move(j);
  }
  return {{"attributes", std::move(out)}, {"description_kind", "plain"}};
}

}  // namespace

std::vector<DeclaredAttribute> DeclaredAttributes(const std::vector<Attribute>& attrs,
                                                  bool with_id) {
  std::vector<DeclaredAttribute> out;
  bool has_id = false;
  for (const Attribute& a : attrs) {
    out.push_back(Declare(a));
    has_id = has_id || a.name == "id";
  }
  // A declared `id` keeps its own flags and type, and the name never gets a second entry from
  // here.
  if (with_id && !has_id) {
    DeclaredAttribute id;
    id.name = "id";
    id.type_json = AttributeType(ValueType::kString).Json();
    id.optional = id.computed = true;
    out.push_back(std::move(id));
  }
  // Matters to callers that use the vector itself; nlohmann::json objects order their keys anyway.
  std::sort(out.begin(), out.end(),
            [](const DeclaredAttribute& x, const DeclaredAttribute& y) { return x.name < y.name; });
  return out;
}

std::string SchemaJson(const Provider& provider) {
  nlohmann::json resources = nlohmann::json::object();
  for (const auto& [name, r] : provider.resources) {
    resources[name] = {{"version", r.schema_version},
                       {"block", BlockJson(DeclaredAttributes(r.attributes, true))}};
  }
  nlohmann::json data_sources = nlohmann::json::object();
  for (const auto& [name, ds] : provider.data_sources) {
    data_sources[name] = {{"version", 0},
                          {"block", BlockJson(DeclaredAttributes(ds.attributes, true))}};
  }
  nlohmann::json lists = nlohmann::json::object();
  for (const auto& [name, list] : provider.list_resources) {
    lists[name] = {{"version", 0},
                   {"block", BlockJson(DeclaredAttributes(list.attributes, false))}};
  }
  nlohmann::json identities = nlohmann::json::object();
  for (const auto& [name, r] : provider.resources) {
    // A resource without an identity gets no entry at all, not an empty one.
    if (!r.identity) continue;
    nlohmann::json attrs = nlohmann::json::object();
    const Type t = internal::IdentityType(*r.identity);
    for (const IdentityAttribute& a : r.identity->attributes) {
      nlohmann::json j = {{"type", nlohmann::json::parse(t.attrs().at(a.name).Json())}};
      if (!a.description.empty()) j["description"] = a.description;
      // Exactly one of the two keys is written, always as true.
      j[a.optional_for_import ? "optional_for_import" : "required_for_import"] = true;
      attrs[a.name] = std::move(j);
    }
    identities[name] = {{"version", r.identity->version}, {"attributes", std::move(attrs)}};
  }
  nlohmann::json out = {
      {"provider",
       {{"version", 0}, {"block", BlockJson(DeclaredAttributes(provider.attributes, false))}}},
      {"resource_schemas", std::move(resources)},
      {"data_source_schemas", std::move(data_sources)},
      {"resource_identity_schemas", std::move(identities)},
      {"list_resource_schemas", std::move(lists)},
  };
  // Compact output on a single line; dump throws if a string, such as a description, is not valid
  // UTF-8.
  return out.dump() + "\n";
}

}  // namespace tf
