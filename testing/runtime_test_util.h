// A small provider for the runtime tests: one resource type whose callbacks
// the test scripts, and helpers that play Terraform's part (encoding values
// and building the proposed new state).
#pragma once

#include <algorithm>
#include <functional>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "base/format.h"
#include "framework/resource_data.h"
#include "framework/runtime.h"

namespace tf {

// Readable values in test failures: JSON, with unknowns spelled out.
inline void PrintTo(const Value& v, std::ostream* os) {
  if (v.IsUnknown()) {
    *os << "(unknown)";
  } else if (v.IsKnown() && v.kind() == Type::Kind::kObject) {
    *os << "{";
    for (const auto& [name, e] : v.AsObject()) {
      *os << name << "=";
      PrintTo(e, os);
      *os << " ";
    }
    *os << "}";
  } else {
    *os << EncodeJson(v);
  }
}

}  // namespace tf

namespace tf::testing {

inline constexpr char kType[] = "fake_thing";

inline Value S(std::string s) { return Value::String(std::move(s)); }

// The meta value configure returns; callbacks check they receive it.
struct Backend {
  std::string api_id;
};

// What the resource callbacks do; set per test case.
struct Hooks {
  std::function<base::Status(ResourceData&)> create, read, update, del;
  std::function<base::Result<std::vector<ResourceData>>(ResourceData&)> import_state;
  std::function<base::Status(ResourceData&)> data_read;
  std::function<base::Status(const ResourceData& config, const ListYield& yield)> list;
  std::vector<std::string> calls;     // callback names in order
  std::vector<const Backend*> metas;  // the meta each callback saw
};

// Comma-separated lists with the same sorted pieces are equal.
inline bool SameSortedList(const std::string&, const std::string& a, const std::string& b,
                           const ResourceData&) {
  std::vector<std::string> x = base::Split(a, ","), y = base::Split(b, ",");
  std::sort(x.begin(), x.end());
  std::sort(y.begin(), y.end());
  return x == y;
}

inline std::string Lower(const std::string& s) {
  std::string out = s;
  std::transform(out.begin(), out.end(), out.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return out;
}

inline void NoSpaces(const AttrValue& v, const std::string& key, std::vector<std::string>* warnings,
                     std::vector<std::string>* errors) {
  const std::string& s = std::get<std::string>(v);
  if (s.find(' ') != std::string::npos) errors->push_back(key + " must not contain spaces");
  if (s == "legacy") warnings->push_back(key + " is deprecated");
}

inline std::vector<Attribute> ThingAttributes() {
  return {
      {.name = "name",
       .type = ValueType::kString,
       .required = true,
       .force_new = true,
       .validate = NoSpaces},
      {.name = "mode", .type = ValueType::kString, .optional = true, .default_value = "auto"},
      {.name = "size", .type = ValueType::kInt, .optional = true},
      {.name = "tags",
       .type = ValueType::kString,
       .optional = true,
       .diff_suppress = SameSortedList},
      {.name = "hash", .type = ValueType::kString, .optional = true, .state_func = Lower},
      {.name = "created", .type = ValueType::kString, .computed = true},
      {.name = "zone", .type = ValueType::kString, .optional = true, .computed = true},
      {.name = "enabled", .type = ValueType::kBool, .optional = true, .default_value = true},
      {.name = "ips", .type = ValueType::kStringList, .optional = true},
      // The write-only form of `hash`.
      {.name = "secret_wo",
       .type = ValueType::kString,
       .optional = true,
       .sensitive = true,
       .write_only = true,
       .conflicts_with = {"hash"}},
  };
}

inline constexpr char kDataType[] = "fake_data";

// The data source: an argument and a list of objects with a nested list.
inline std::vector<Attribute> DataAttributes() {
  return {
      {.name = "site", .type = ValueType::kInt, .required = true},
      {.name = "label", .type = ValueType::kString, .optional = true},
      {.name = "items",
       .type = ValueType::kObjectList,
       .computed = true,
       .elem = {{.name = "name", .computed = true},
                {.name = "on", .type = ValueType::kBool, .computed = true},
                {.name = "parts",
                 .type = ValueType::kObjectList,
                 .computed = true,
                 .elem = {{.name = "ip", .computed = true}}}}},
  };
}

inline Provider FakeProvider(Hooks* hooks) {
  auto wrap = [hooks](const char* name, std::function<base::Status(ResourceData&)> Hooks::*f) {
    return [hooks, name, f](ResourceData& d, const Meta& meta) -> base::Status {
      hooks->calls.push_back(name);
      hooks->metas.push_back(static_cast<const Backend*>(meta.get()));
      return (hooks->*f) ? (hooks->*f)(d) : base::OkStatus();
    };
  };
  Provider p;
  p.attributes = {
      {.name = "api_id",
       .type = ValueType::kString,
       .optional = true,
       .default_value = "",
       .env_default = "FAKE_API_ID",
       .validate = NoSpaces},
      {.name = "api_key",
       .type = ValueType::kString,
       .optional = true,
       .sensitive = true,
       .default_value = "",
       .env_default = "FAKE_API_KEY"},
  };
  p.configure = [](ResourceData& d) -> base::Result<Meta> {
    if (d.GetString("api_id").empty())
      return base::Status::Error("API Identifier must be provided");
    return Meta(
        std::make_shared<Backend>(Backend{d.GetString("api_id") + "/" + d.GetString("api_key")}));
  };
  Resource thing;
  thing.attributes = ThingAttributes();
  thing.create = wrap("create", &Hooks::create);
  thing.read = wrap("read", &Hooks::read);
  thing.update = wrap("update", &Hooks::update);
  thing.del = wrap("delete", &Hooks::del);
  thing.importer = Importer{[hooks](ResourceData& d, const Meta&) {
    hooks->calls.push_back("import");
    return hooks->import_state(d);
  }};
  // The importer's ID form "name/id", as identity parts.
  thing.identity = Identity{
      .attributes = {{.name = "name"}, {.name = "num", .type = ValueType::kInt, .from = "id"}}};
  p.resources[kType] = thing;
  Resource plain = thing;
  plain.importer.reset();
  plain.identity.reset();
  p.resources["fake_plain"] = plain;
  Resource passthrough = thing;
  passthrough.importer = Importer{};
  p.resources["fake_passthrough"] = passthrough;
  // Lists fake_thing objects; `site` is required in its config block.
  p.list_resources[kType] = ListResource{
      .attributes = {{.name = "site", .type = ValueType::kInt, .required = true},
                     {.name = "prefix", .type = ValueType::kString, .optional = true}},
      .list = [hooks](const ResourceData& config, const Resource&, const Meta& meta,
                      const ListYield& yield) {
        hooks->calls.push_back("list");
        hooks->metas.push_back(static_cast<const Backend*>(meta.get()));
        return hooks->list ? hooks->list(config, yield) : base::OkStatus();
      }};
  p.data_sources[kDataType] =
      DataSource{.attributes = DataAttributes(), .read = wrap("data_read", &Hooks::data_read)};
  return p;
}

inline Type ThingType() { return ImpliedType(ThingAttributes(), true); }

// An object of the resource type: the given attributes, the others null.
inline Value Thing(std::map<std::string, Value> attrs) {
  const Type type = ThingType();
  for (const auto& [name, unused] : type.attrs()) attrs.emplace(name, Value::Null());
  return Value::Object(std::move(attrs));
}

// A provider configuration and a configuration of the data source: the given
// attributes, the others null.
inline DynamicValue ProviderConfig(std::map<std::string, Value> attrs) {
  Type t = ImpliedType(FakeProvider(nullptr).attributes, false);
  for (const auto& [name, unused] : t.attrs()) attrs.emplace(name, Value::Null());
  return DynamicValue{EncodeMsgpack(Value::Object(attrs), t), ""};
}
inline DynamicValue DataConfig(std::map<std::string, Value> attrs) {
  Type t = ImpliedType(DataAttributes(), true);
  for (const auto& [name, unused] : t.attrs()) attrs.emplace(name, Value::Null());
  return DynamicValue{EncodeMsgpack(Value::Object(attrs), t), ""};
}

inline DynamicValue Dyn(const Value& v) { return DynamicValue{EncodeMsgpack(v, ThingType()), ""}; }

inline Value Decoded(const DynamicValue& dv) {
  base::Result<Value> v = DecodeMsgpack(dv.msgpack, ThingType());
  return v.ok() ? *v : S("<undecodable: " + v.error() + ">");
}

// Terraform's merge of configuration and prior state: configured values for
// attributes a user sets, the prior value for computed ones left unset.
inline Value Proposed(const Value& prior, const Value& config) {
  std::map<std::string, Value> out;
  std::vector<Attribute> attrs = ThingAttributes();
  attrs.push_back({.name = "id", .optional = true, .computed = true});
  for (const Attribute& a : attrs) {
    const Value& c = config.Attr(a.name);
    out.emplace(a.name, a.computed && c.IsNull() ? prior.Attr(a.name) : c);
  }
  return Value::Object(std::move(out));
}

}  // namespace tf::testing
