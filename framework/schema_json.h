// The provider's schema as Terraform is told it, and as JSON in the shape
// `terraform providers schema -json` prints for one provider (used by the
// documentation generator).
#pragma once

#include <string>
#include <vector>

#include "framework/schema.h"

namespace tf {

// One attribute as declared to Terraform. Flags follow the legacy SDK: a
// required attribute that has a default becomes optional, required excludes
// computed, and an attribute with no flag at all is optional.
struct DeclaredAttribute {
  std::string name;
  std::string type_json;  // JSON type constraint, e.g. ["list","string"]
  std::string description;
  bool required = false;
  bool optional = false;
  bool computed = false;
  bool sensitive = false;
  bool write_only = false;
};

// `with_id` adds the implicit `id` (optional and computed string) unless the
// list declares it. Sorted by name.
std::vector<DeclaredAttribute> DeclaredAttributes(const std::vector<Attribute>& attrs,
                                                  bool with_id);

// {"provider":{"version":0,"block":{...}},"resource_schemas":{...},
//  "data_source_schemas":{...},"resource_identity_schemas":{...},
//  "list_resource_schemas":{...}}
std::string SchemaJson(const Provider& provider);

}  // namespace tf
