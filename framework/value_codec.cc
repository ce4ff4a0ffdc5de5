// The MessagePack and JSON decoders and the JSON writer. Both decoders parse
// into an nlohmann tree first and then check it against the type.
#include <cmath>
#include <cstdlib>
#include <nlohmann/json.hpp>

#include "base/format.h"
#include "framework/value.h"

namespace tf {
namespace {

using json = nlohmann::json;

enum class Mode {
  kMsgpack,  // extensions are unknown values; numbers may be decimal texts
  kJson,     // strict JSON
  kState,    // stored state: unknown keys dropped, missing ones null, lenient scalars
};

std::string Where(const std::string& path) {
  return path.empty() ? std::string("value") : "attribute " + base::Quote(path);
}

base::Status Mismatch(const std::string& path, const char* want) {
  return base::Status::Error(base::Format("%s: %s is required", Where(path), want));
}

// A decimal number text as Terraform writes numbers it cannot put in an int
// or a float64.
bool ParseDecimal(const std::string& s, Number* out) {
  int64_t i;
  if (base::ParseInt64(s, &i)) {
    *out = Number::Int(i);
    return true;
  }
  if (s.empty() || s.find_first_not_of("+-0123456789.eE") != std::string::npos) return false;
  char* end = nullptr;
  double d = std::strtod(s.c_str(), &end);
  if (end != s.c_str() + s.size()) return false;
  *out = Number::Float(d);
  return true;
}

std::string Child(const std::string& path, const std::string& name) {
  return path.empty() ? name : path + "." + name;
}

base::Status Decode(const json& j, const Type& t, Mode mode, const std::string& path, Value* out);

base::Status DecodeObject(const json& j, const Type& t, Mode mode, const std::string& path,
                          Value* out) {
  if (!j.is_object()) return Mismatch(path, "an object");
  if (mode != Mode::kState) {
    for (const auto& [key, unused] : j.items()) {
      if (!t.attrs().count(key)) {
        return base::Status::Error(
            base::Format("%s: unexpected attribute %s", Where(path), base::Quote(key)));
      }
    }
  }
  std::map<std::string, Value> attrs;
  for (const auto& [name, at] : t.attrs()) {
    auto it = j.find(name);
    Value v;
    if (it == j.end()) {
      if (mode != Mode::kState) {
        return base::Status::Error(
            base::Format("%s: missing attribute %s", Where(path), base::Quote(name)));
      }
    } else {
      base::Status st = Decode(*it, at, mode, Child(path, name), &v);
      if (!st.ok()) return st;
    }
    attrs.emplace(name, std::move(v));
  }
  *out = Value::Object(std::move(attrs));
  return base::OkStatus();
}

base::Status DecodeNumber(const json& j, Mode mode, const std::string& path, Value* out) {
  Number n;
  if (j.is_number_unsigned()) {
    uint64_t u = j.get<uint64_t>();
    n = u <= static_cast<uint64_t>(INT64_MAX) ? Number::Int(static_cast<int64_t>(u))
                                              : Number::Float(static_cast<double>(u));
  } else if (j.is_number_integer()) {
    n = Number::Int(j.get<int64_t>());
  } else if (j.is_number_float()) {
    n = Number::Float(j.get<double>());
  } else if (j.is_string() && mode != Mode::kJson) {
    if (!ParseDecimal(j.get_ref<const std::string&>(), &n)) return Mismatch(path, "a number");
  } else {
    return Mismatch(path, "a number");
  }
  *out = Value::Num(n);
  return base::OkStatus();
}

base::Status DecodeString(const json& j, Mode mode, const std::string& path, Value* out) {
  if (j.is_string()) {
    *out = Value::String(j.get<std::string>());
  } else if (mode == Mode::kState && j.is_boolean()) {
    *out = Value::String(j.get<bool>() ? "true" : "false");
  } else if (mode == Mode::kState && j.is_number()) {
    *out = Value::String(j.dump());
  } else {
    return Mismatch(path, "a string");
  }
  return base::OkStatus();
}

base::Status Decode(const json& j, const Type& t, Mode mode, const std::string& path, Value* out) {
  if (j.is_null()) {
    *out = Value::Null();
    return base::OkStatus();
  }
  // MessagePack extensions (type 0, refined unknowns under 12, any other)
  // all stand for an unknown value; plain bin data has no subtype.
  if (mode == Mode::kMsgpack && j.is_binary() && j.get_binary().has_subtype()) {
    *out = Value::Unknown();
    return base::OkStatus();
  }
  switch (t.kind()) {
    case Type::Kind::kBool:
      if (j.is_boolean()) {
        *out = Value::Bool(j.get<bool>());
      } else if (mode == Mode::kState && j.is_string() &&
                 (j.get_ref<const std::string&>() == "true" ||
                  j.get_ref<const std::string&>() == "false")) {
        *out = Value::Bool(j.get_ref<const std::string&>() == "true");
      } else {
        return Mismatch(path, "a bool");
      }
      return base::OkStatus();
    case Type::Kind::kNumber:
      return DecodeNumber(j, mode, path, out);
    case Type::Kind::kString:
      return DecodeString(j, mode, path, out);
    case Type::Kind::kList: {
      if (!j.is_array()) return Mismatch(path, "a list");
      std::vector<Value> elems(j.size());
      for (size_t i = 0; i < j.size(); ++i) {
        base::Status st = Decode(j[i], t.elem(), mode,
                                 base::Format("%s[%d]", path, static_cast<int64_t>(i)), &elems[i]);
        if (!st.ok()) return st;
      }
      *out = Value::List(std::move(elems));
      return base::OkStatus();
    }
    case Type::Kind::kObject:
      return DecodeObject(j, t, mode, path, out);
  }
  return Mismatch(path, "a known type");
}

base::Result<Value> DecodeTree(const json& j, const Type& t, Mode mode) {
  Value v;
  base::Status st = Decode(j, t, mode, "", &v);
  if (!st.ok()) return st;
  return v;
}

base::Result<Value> ParseJson(std::string_view bytes, const Type& type, Mode mode) {
  if (bytes.empty()) return Value::Null();
  json j = json::parse(bytes.begin(), bytes.end(), nullptr, false);
  if (j.is_discarded()) return base::Status::Error("invalid JSON");
  return DecodeTree(j, type, mode);
}

// nlohmann's MessagePack reader descends one call per level of nesting, so a
// message of nothing but array headers would exhaust the stack. This tree
// builder refuses to open a level past kMaxDepth, which ends the reading;
// no type this framework models comes near it.
constexpr size_t kMaxDepth = 256;

class DepthLimitedBuilder : public nlohmann::detail::json_sax_dom_parser<json> {
 public:
  explicit DepthLimitedBuilder(json& root)
      : json_sax_dom_parser(root, /*allow_exceptions=*/false) {}
  bool start_object(size_t len) { return Enter() && json_sax_dom_parser::start_object(len); }
  bool start_array(size_t len) { return Enter() && json_sax_dom_parser::start_array(len); }
  bool end_object() {
    --depth_;
    return json_sax_dom_parser::end_object();
  }
  bool end_array() {
    --depth_;
    return json_sax_dom_parser::end_array();
  }
  bool too_deep() const { return too_deep_; }

 private:
  bool Enter() {
    too_deep_ = ++depth_ > kMaxDepth;
    return !too_deep_;
  }
  size_t depth_ = 0;
  bool too_deep_ = false;
};

json JsonTree(const Value& v) {
  if (!v.IsKnown()) return nullptr;
  switch (v.kind()) {
    case Type::Kind::kBool:
      return v.AsBool();
    case Type::Kind::kNumber:
      if (v.AsNumber().is_int) return v.AsNumber().i;
      return v.AsNumber().d;
    case Type::Kind::kString:
      return v.AsString();
    case Type::Kind::kList: {
      json a = json::array();
      for (const Value& e : v.AsList()) a.push_back(JsonTree(e));
      return a;
    }
    case Type::Kind::kObject: {
      json o = json::object();
      for (const auto& [name, e] : v.AsObject()) o[name] = JsonTree(e);
      return o;
    }
  }
  return nullptr;
}

}  // namespace

base::Result<Value> DecodeMsgpack(std::string_view bytes, const Type& type) {
  if (bytes.empty()) return Value::Null();
  json j;
  DepthLimitedBuilder builder(j);
  bool ok = json::sax_parse(bytes.begin(), bytes.end(), &builder, json::input_format_t::msgpack,
                            /*strict=*/true);
  if (builder.too_deep()) return base::Status::Error("MessagePack nested too deeply");
  if (!ok || j.is_discarded()) return base::Status::Error("invalid MessagePack");
  return DecodeTree(j, type, Mode::kMsgpack);
}

base::Result<Value> DecodeJson(std::string_view bytes, const Type& type) {
  return ParseJson(bytes, type, Mode::kJson);
}

base::Result<Value> DecodeStateJson(std::string_view bytes, const Type& type) {
  return ParseJson(bytes, type, Mode::kState);
}

std::string EncodeJson(const Value& v) {
  return JsonTree(v).dump(-1, ' ', false, json::error_handler_t::replace);
}

}  // namespace tf
