// The MessagePack and JSON decoders and the JSON writer. Both decoders can
// parse into an nlohmann tree first and then check it against the type;
// MessagePack in the plain case is read in one pass instead.
#include <bit>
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

// The MessagePack reader descends one call per level of nesting, so a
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

// MessagePack read in one pass, from the bytes straight into the value the
// type asks for: no tree, no path texts. Gives up (false) on anything but the
// plain case: malformed or unexpected input, the lenient forms (a number as a
// decimal text), an unexpected, missing or repeated attribute, bin data,
// nesting past kMaxDepth. The tree decoder then reads the bytes again and
// has the last word, error texts included.
class MsgpackReader {
 public:
  explicit MsgpackReader(std::string_view bytes)
      : p_(reinterpret_cast<const uint8_t*>(bytes.data())), end_(p_ + bytes.size()) {}

  bool Read(const Type& t, size_t depth, Value* out) {
    uint8_t b;
    if (!Byte(&b)) return false;
    if (b == 0xc0) {
      *out = Value::Null();
      return true;
    }
    if (IsExtension(b)) {
      if (!SkipExtension(b)) return false;
      *out = Value::Unknown();
      return true;
    }
    switch (t.kind()) {
      case Type::Kind::kBool:
        if (b != 0xc2 && b != 0xc3) return false;
        *out = Value::Bool(b == 0xc3);
        return true;
      case Type::Kind::kNumber:
        return ReadNumber(b, out);
      case Type::Kind::kString: {
        std::string_view s;
        if (!ReadString(b, &s)) return false;
        *out = Value::String(std::string(s));
        return true;
      }
      case Type::Kind::kList: {
        uint64_t n;
        if (depth >= kMaxDepth || !Header(b, 0x90, 0xdc, &n) || n > Left()) return false;
        std::vector<Value> elems(n);
        for (Value& e : elems) {
          if (!Read(t.elem(), depth + 1, &e)) return false;
        }
        *out = Value::List(std::move(elems));
        return true;
      }
      case Type::Kind::kObject:
        return depth < kMaxDepth && ReadObject(b, t, depth, out);
    }
    return false;
  }

  bool AtEnd() const { return p_ == end_; }

 private:
  size_t Left() const { return static_cast<size_t>(end_ - p_); }

  bool Byte(uint8_t* b) {
    if (p_ == end_) return false;
    *b = *p_++;
    return true;
  }

  bool Big(int bytes, uint64_t* v) {
    if (Left() < static_cast<size_t>(bytes)) return false;
    uint64_t r = 0;
    for (int i = 0; i < bytes; ++i) r = (r << 8) | *p_++;
    *v = r;
    return true;
  }

  // fixext 1 to 16 (0xd4-0xd8) and ext 8/16/32 (0xc7-0xc9).
  static bool IsExtension(uint8_t b) { return (b >= 0xd4 && b <= 0xd8) || (b >= 0xc7 && b <= 0xc9); }

  bool SkipExtension(uint8_t b) {
    uint64_t n;
    if (b >= 0xd4) {
      n = uint64_t{1} << (b - 0xd4);
    } else if (!Big(1 << (b - 0xc7), &n)) {
      return false;
    }
    if (Left() < 1 || n > Left() - 1) return false;  // the type byte, then the data
    p_ += 1 + n;
    return true;
  }

  // A fix form (low bits of `b` under `fix`) or the 16- and 32-bit forms at
  // `c16`, `c16 + 1`; for arrays and maps.
  bool Header(uint8_t b, uint8_t fix, uint8_t c16, uint64_t* n) {
    if ((b & 0xf0) == fix) {
      *n = b & 0x0f;
      return true;
    }
    if (b == c16) return Big(2, n);
    if (b == c16 + 1) return Big(4, n);
    return false;
  }

  bool ReadString(uint8_t b, std::string_view* s) {
    uint64_t n;
    if ((b & 0xe0) == 0xa0) {
      n = b & 0x1f;
    } else if (b < 0xd9 || b > 0xdb || !Big(1 << (b - 0xd9), &n)) {
      return false;
    }
    if (n > Left()) return false;
    *s = std::string_view(reinterpret_cast<const char*>(p_), n);
    p_ += n;
    return true;
  }

  bool ReadNumber(uint8_t b, Value* out) {
    uint64_t u;
    if (b <= 0x7f) {
      *out = Value::Int(b);
    } else if (b >= 0xe0) {
      *out = Value::Int(static_cast<int8_t>(b));
    } else if (b >= 0xcc && b <= 0xcf) {  // uint 8 to 64
      if (!Big(1 << (b - 0xcc), &u)) return false;
      *out = Value::Num(u <= static_cast<uint64_t>(INT64_MAX)
                            ? Number::Int(static_cast<int64_t>(u))
                            : Number::Float(static_cast<double>(u)));
    } else if (b >= 0xd0 && b <= 0xd3) {  // int 8 to 64, sign-extended
      int bytes = 1 << (b - 0xd0);
      if (!Big(bytes, &u)) return false;
      int shift = 64 - 8 * bytes;
      *out = Value::Int(static_cast<int64_t>(u << shift) >> shift);
    } else if (b == 0xca) {
      if (!Big(4, &u)) return false;
      *out = Value::Num(Number::Float(std::bit_cast<float>(static_cast<uint32_t>(u))));
    } else if (b == 0xcb) {
      if (!Big(8, &u)) return false;
      *out = Value::Num(Number::Float(std::bit_cast<double>(u)));
    } else {
      return false;  // a decimal text among them: the tree decoder parses it
    }
    return true;
  }

  bool ReadObject(uint8_t b, const Type& t, size_t depth, Value* out) {
    uint64_t n;
    if (!Header(b, 0x80, 0xde, &n) || n != t.attrs().size()) return false;
    std::map<std::string, Value> attrs;
    for (uint64_t i = 0; i < n; ++i) {
      uint8_t kb;
      std::string_view key;
      if (!Byte(&kb) || !ReadString(kb, &key)) return false;
      auto at = t.attrs().find(std::string(key));
      if (at == t.attrs().end()) return false;
      auto [slot, fresh] = attrs.try_emplace(at->first);
      if (!fresh || !Read(at->second, depth + 1, &slot->second)) return false;
    }
    *out = Value::Object(std::move(attrs));
    return true;
  }

  const uint8_t* p_;
  const uint8_t* end_;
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
  Value v;
  if (value_internal::ReadMsgpackFast(bytes, type, &v)) return v;
  return value_internal::DecodeMsgpackTree(bytes, type);
}

namespace value_internal {

bool ReadMsgpackFast(std::string_view bytes, const Type& type, Value* out) {
  if (bytes.empty()) return false;
  MsgpackReader r(bytes);
  return r.Read(type, 0, out) && r.AtEnd();
}

base::Result<Value> DecodeMsgpackTree(std::string_view bytes, const Type& type) {
  if (bytes.empty()) return Value::Null();
  json j;
  DepthLimitedBuilder builder(j);
  bool ok = json::sax_parse(bytes.begin(), bytes.end(), &builder, json::input_format_t::msgpack,
                            /*strict=*/true);
  if (builder.too_deep()) return base::Status::Error("MessagePack nested too deeply");
  if (!ok || j.is_discarded()) return base::Status::Error("invalid MessagePack");
  return DecodeTree(j, type, Mode::kMsgpack);
}

}  // namespace value_internal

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
