/*
 * Reads and writes one resource's attributes, checked against a schema held by pointer. The typed
 * getters and GetOk go through Get, which takes the stored value from Raw and puts a default or
 * zero in place of one that is null or unknown. Set and SetList check the type before they store
 * anything, then mark the name in set_, which is how SetByCallback tells callback writes from
 * values that came through the constructor or SetRaw. Write-only values sit in a map of their own
 * that Get does not read.
 */
#include "framework/resource_data.h"

#include "framework/attr_convert.h"

namespace tf {

namespace {
// The implicit `id` attribute reads and writes the resource ID.
constexpr char kId[] = "id";

// The list value of elements against their attributes; false when an element
// does not fit them.
bool ListValue(const std::vector<Attribute>& attrs, const std::vector<ResourceData::Element>& elems,
               Value* out) {
  std::vector<Value> list;
  for (const ResourceData::Element& e : elems) {
    std::map<std::string, Value> obj;
    size_t used = 0;
    for (const Attribute& a : attrs) {
      // Indexing creates the entry, so an attribute the element leaves out stays in the object as
      // null.
      Value& v = obj[a.name];
      auto scalar = e.attrs.find(a.name);
      auto nested = e.lists.find(a.name);
      if (a.type == ValueType::kObjectList) {
        if (nested == e.lists.end()) continue;
        if (!ListValue(a.elem, nested->second, &v)) return false;
      } else if (scalar != e.attrs.end()) {
        if (!HoldsType(scalar->second, a.type)) return false;
        v = ToValue(scalar->second);
      }
      used += (scalar != e.attrs.end()) + (nested != e.lists.end());
    }
    // Example: attrs holding `port` and `prot` against a schema with only `port` gives used 1
    // against 2 keys, a refusal. The caller's *out is untouched then, since it is assigned only
    // after the loop.
    if (used != e.attrs.size() + e.lists.size()) return false;  // a name it lacks
    list.push_back(Value::Object(std::move(obj)));
  }
  *out = Value::List(std::move(list));
  return true;
}

}  // namespace

ResourceData::ResourceData(const std::vector<Attribute>* schema,
                           std::map<std::string, Value> values, std::string id)
    : schema_(schema), values_(std::move(values)), id_(std::move(id)) {}

const Attribute* ResourceData::Find(const std::string& key) const {
  for (const Attribute& a : *schema_) {
    if (a.name == key) return &a;
  }
  return nullptr;
}

const Value& ResourceData::Raw(const std::string& key) const {
  static const Value kNull;
  auto it = values_.find(key);
  return it == values_.end() ? kNull : it->second;
}

bool ResourceData::SetByCallback(const std::string& key) const { return set_.count(key) > 0; }

AttrValue ResourceData::Get(const std::string& key) const {
  const Attribute* a = Find(key);
  if (a == nullptr) {
    // Reached only when the schema declares no `id`; a declared one is read from values_ and
    // leaves id_ alone.
    if (key == kId) return id_;
    return std::string();
  }
  const Value& v = Raw(key);
  if (!v.IsKnown()) return a->default_value ? *a->default_value : ZeroValue(a->type);
  return FromValue(v, a->type);
}

AttrValue ResourceData::GetWriteOnly(const std::string& key) const {
  const Attribute* a = Find(key);
  if (a == nullptr || !a->write_only) return std::string();
  auto it = write_only_.find(key);
  if (it == write_only_.end() || !it->second.IsKnown()) return ZeroValue(a->type);
  return FromValue(it->second, a->type);
}

std::string ResourceData::GetString(const std::string& key) const {
  AttrValue v = Get(key);
  const std::string* s = std::get_if<std::string>(&v);
  return s ? *s : std::string();
}

int64_t ResourceData::GetInt(const std::string& key) const {
  AttrValue v = Get(key);
  const int64_t* i = std::get_if<int64_t>(&v);
  return i ? *i : 0;
}

bool ResourceData::GetBool(const std::string& key) const {
  AttrValue v = Get(key);
  const bool* b = std::get_if<bool>(&v);
  return b ? *b : false;
}

std::vector<std::string> ResourceData::GetStringList(const std::string& key) const {
  AttrValue v = Get(key);
  auto* l = std::get_if<std::vector<std::string>>(&v);
  return l ? *l : std::vector<std::string>();
}

bool ResourceData::GetOk(const std::string& key, AttrValue* out) const {
  AttrValue v = Get(key);
  // Judged on what Get returns: an unset attribute with a non-zero default gives true, an explicit
  // false gives false even if the default is true. *out is filled in both cases.
  bool ok = !IsZero(v);
  if (out != nullptr) *out = std::move(v);
  return ok;
}

bool ResourceData::Set(const std::string& key, AttrValue value) {
  const Attribute* a = Find(key);
  if (a == nullptr) {
    // The implicit ID takes text only, and writing it leaves set_ unmarked.
    if (key != kId || !std::holds_alternative<std::string>(value)) return false;
    id_ = std::get<std::string>(std::move(value));
    return true;
  }
  if (a->write_only || !HoldsType(value, a->type)) return false;
  values_[key] = ToValue(value);
  set_[key] = true;
  return true;
}

bool ResourceData::SetList(const std::string& key, const std::vector<Element>& elems) {
  const Attribute* a = Find(key);
  Value v;
  // An empty `elems` passes and stores an empty list, which still counts as set.
  if (a == nullptr || a->type != ValueType::kObjectList || !ListValue(a->elem, elems, &v)) {
    return false;
  }
  values_[key] = std::move(v);
  set_[key] = true;
  return true;
}

}  // namespace tf
