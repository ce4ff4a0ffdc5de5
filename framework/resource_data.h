// The per-call view of one resource's attributes and ID that callbacks get.
// Not shared between threads: each RPC builds its own.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "framework/schema.h"
#include "framework/value.h"

namespace tf {

class ResourceData {
 public:
  // `schema` must outlive the handle. `values` maps attribute names to their
  // values (missing ones are null); `id` is "" for a new object.
  ResourceData(const std::vector<Attribute>* schema, std::map<std::string, Value> values,
               std::string id);

  const std::string& Id() const { return id_; }
  void SetId(std::string id) { id_ = std::move(id); }

  // The value; when null or unknown, the default or the type's zero value.
  AttrValue Get(const std::string& key) const;
  std::string GetString(const std::string& key) const;
  int64_t GetInt(const std::string& key) const;
  bool GetBool(const std::string& key) const;
  std::vector<std::string> GetStringList(const std::string& key) const;
  // True when the attribute is set to a non-zero value; *out gets Get(key).
  bool GetOk(const std::string& key, AttrValue* out = nullptr) const;

  // A write-only attribute's configured value, as Get reads a value; only
  // create and update see it (elsewhere, and through Get, it is unset).
  AttrValue GetWriteOnly(const std::string& key) const;

  // Sets an attribute. A value of another type than the attribute's, an
  // unknown name or a write-only attribute is refused (false) and the
  // attribute keeps its value.
  bool Set(const std::string& key, AttrValue value);

  // One element of a kObjectList attribute: its scalar and string-list
  // attributes in `attrs`, its nested object lists in `lists`; attributes
  // left out are null.
  struct Element {
    std::map<std::string, AttrValue> attrs;
    std::map<std::string, std::vector<Element>> lists;
  };
  // Sets a kObjectList attribute. Refused (false) when the name is not such
  // an attribute or an element names an attribute it lacks or holds a value
  // of another type.
  bool SetList(const std::string& key, const std::vector<Element>& elems);

  // Framework side.
  const std::vector<Attribute>& schema() const { return *schema_; }
  const Value& Raw(const std::string& key) const;
  bool SetByCallback(const std::string& key) const;
  void SetRaw(const std::string& key, Value v) { values_[key] = std::move(v); }
  void SetWriteOnly(const std::string& key, Value v) { write_only_[key] = std::move(v); }

 private:
  const Attribute* Find(const std::string& key) const;
  const std::vector<Attribute>* schema_;
  std::map<std::string, Value> values_;
  std::map<std::string, Value> write_only_;  // from the configuration
  std::map<std::string, bool> set_;
  std::string id_;
};

}  // namespace tf
