// The provider definition a provider package hands to the framework:
// attribute declarations, resource definitions, callbacks.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/status.h"

namespace tf {

class ResourceData;

// kObjectList: a list of objects whose attributes are Attribute::elem; only
// for computed attributes of data sources, set through ResourceData::SetList.
enum class ValueType { kBool, kInt, kString, kStringList, kObjectList };

// An attribute's value as callbacks see it.
using AttrValue = std::variant<bool, int64_t, std::string, std::vector<std::string>>;

// What configure returned; handed to every resource callback. The provider
// package knows its real type.
using Meta = std::shared_ptr<void>;

// Value and attribute name in; warnings and errors appended.
using ValidateFunc =
    std::function<void(const AttrValue& value, const std::string& key,
                       std::vector<std::string>* warnings, std::vector<std::string>* errors)>;
// True when the framework is to ignore the difference between old and new.
using DiffSuppressFunc = std::function<bool(const std::string& key, const std::string& old_text,
                                            const std::string& new_text, const ResourceData& d)>;
// The text to keep in the state for a configured string (create and update
// callbacks still receive the configured text).
using StateFunc = std::function<std::string(const std::string& configured)>;

// Declared with designated initializers in this member order.
struct Attribute {
  std::string name;
  ValueType type = ValueType::kString;
  bool required = false;
  bool optional = false;
  bool computed = false;
  bool force_new = false;
  bool sensitive = false;
  // Write-only (Terraform 1.11 and later): the value reaches only the create
  // and update callbacks, through ResourceData::GetWriteOnly, and is null in
  // every value the framework returns to Terraform, so neither the plan nor
  // the state holds it. Optional or required, never computed, without a
  // default or a state function; a change of it alone plans nothing.
  bool write_only = false;
  std::optional<AttrValue> default_value;
  std::string description;
  // Provider attributes: the variable's value when it is set and not empty,
  // else default_value.
  std::string env_default;
  ValidateFunc validate;
  DiffSuppressFunc diff_suppress;
  StateFunc state_func;
  // Attributes that must not be set beside this one (validation refuses
  // the configuration when both are non-null).
  std::vector<std::string> conflicts_with;
  // kObjectList: the attributes of each element (computed, none required).
  std::vector<Attribute> elem;
};

// Create, read, update and delete: the handle and the meta value in; success
// or one error out. A read that sets the ID to "" reports the object gone.
using CrudFunc = std::function<base::Status(ResourceData& d, const Meta& meta)>;
// Gets a handle whose ID is the import ID; returns the handles to import.
using ImportStateFunc =
    std::function<base::Result<std::vector<ResourceData>>(ResourceData& d, const Meta& meta)>;

struct Importer {
  ImportStateFunc state;  // empty: pass-through (the import ID becomes the ID)
};

// One part of a resource's identity. Its value is the state's attribute
// `from` ("id": the resource ID; empty: the attribute of the same name),
// converted to `type` (kInt from a decimal text, kString from a number).
struct IdentityAttribute {
  std::string name;
  ValueType type = ValueType::kString;  // kInt or kString
  std::string from;
  bool optional_for_import = false;  // else required for import
  std::string description;
};

// What names an object at the service, stored by Terraform 1.12 and later
// beside the state. It follows from the state alone and so never changes
// for the life of an object. An import by identity hands the importer the
// parts' texts joined by "/" in this order: the ID form of the same import.
struct Identity {
  std::vector<IdentityAttribute> attributes;
  int64_t version = 0;
};

struct Resource {
  std::vector<Attribute> attributes;  // `id` is implicit
  int64_t schema_version = 0;
  CrudFunc create;
  CrudFunc read;
  CrudFunc update;
  CrudFunc del;
  std::optional<Importer> importer;
  std::optional<Identity> identity;
};

// A data source: its arguments and computed attributes (`id` is implicit)
// and the read callback. The read gets a handle holding the configuration,
// wholly known; it sets the computed attributes and the ID.
struct DataSource {
  std::vector<Attribute> attributes;
  CrudFunc read;
};

// Hands one object of a listing to the framework: a handle filled as the
// resource's read fills it (the framework derives the identity, and the
// resource object when Terraform asks for it) and the name shown for it.
// False when no more objects are wanted (Terraform's limit reached, or the
// stream cancelled): the listing then returns at once, successfully.
using ListYield = std::function<bool(const ResourceData& object, const std::string& display_name)>;
// Lists objects: the `config` block's values in (wholly known), each object
// handed to `yield` in order as a handle of `resource` (the managed type's
// definition, which outlives the call); an error ends the listing.
using ListFunc = std::function<base::Status(const ResourceData& config, const Resource& resource,
                                            const Meta& meta, const ListYield& yield)>;

// A list resource (Terraform 1.14's `list` blocks): the attributes of its
// `config` block (no implicit `id`) and the listing. Its type name is that
// of a managed resource type with an identity, whose handles it yields.
struct ListResource {
  std::vector<Attribute> attributes;
  ListFunc list;
};

using ConfigureFunc = std::function<base::Result<Meta>(ResourceData& config)>;

struct Provider {
  std::vector<Attribute> attributes;
  std::map<std::string, Resource> resources;           // type name -> definition
  std::map<std::string, DataSource> data_sources;      // type name -> definition
  std::map<std::string, ListResource> list_resources;  // managed type name -> listing
  // Its check of the credentials, like every read callback, runs in a
  // base::CancelScope that Terraform's Stop cancels (see Runtime::Stop);
  // create, update and delete run in none.
  ConfigureFunc configure;
};

// Builds the definition; called by Serve.
using ProviderFunc = std::function<Provider()>;

}  // namespace tf
