// Types and values. The codecs live in value_codec.cc and value_msgpack.cc.
#include "framework/value.h"

#include <cmath>
#include <nlohmann/json.hpp>

namespace tf {

Type Type::List(Type elem) {
  Type t(Kind::kList);
  t.elem_ = std::make_shared<const Type>(std::move(elem));
  return t;
}

Type Type::Object(std::map<std::string, Type> attrs) {
  Type t(Kind::kObject);
  t.attrs_ = std::make_shared<const std::map<std::string, Type>>(std::move(attrs));
  return t;
}

namespace {

nlohmann::json TypeTree(const Type& t) {
  switch (t.kind()) {
    case Type::Kind::kBool:
      return "bool";
    case Type::Kind::kNumber:
      return "number";
    case Type::Kind::kString:
      return "string";
    case Type::Kind::kList:
      return nlohmann::json::array({"list", TypeTree(t.elem())});
    case Type::Kind::kObject: {
      nlohmann::json attrs = nlohmann::json::object();
      for (const auto& [name, at] : t.attrs()) attrs[name] = TypeTree(at);
      return nlohmann::json::array({"object", attrs});
    }
  }
  return nullptr;
}

}  // namespace

std::string Type::Json() const { return TypeTree(*this).dump(); }

bool Type::operator==(const Type& o) const {
  if (kind_ != o.kind_) return false;
  if (kind_ == Kind::kList) return *elem_ == *o.elem_;
  if (kind_ == Kind::kObject) return *attrs_ == *o.attrs_;
  return true;
}

Number Number::Float(double v) {
  // 2^63 itself does not fit; everything below it does.
  if (std::isfinite(v) && v == std::trunc(v) && v >= -9223372036854775808.0 &&
      v < 9223372036854775808.0) {
    return Int(static_cast<int64_t>(v));
  }
  return Number{false, 0, v};
}

bool Number::operator==(const Number& o) const {
  if (is_int && o.is_int) return i == o.i;
  double a = is_int ? static_cast<double>(i) : d;
  double b = o.is_int ? static_cast<double>(o.i) : o.d;
  return a == b;
}

Value Value::Unknown() {
  Value v;
  v.state_ = State::kUnknown;
  return v;
}

Value Value::Bool(bool b) {
  Value v;
  v.state_ = State::kKnown;
  v.kind_ = Type::Kind::kBool;
  v.b_ = b;
  return v;
}

Value Value::Num(Number n) {
  Value v;
  v.state_ = State::kKnown;
  v.kind_ = Type::Kind::kNumber;
  v.n_ = n;
  return v;
}

Value Value::String(std::string s) {
  Value v;
  v.state_ = State::kKnown;
  v.kind_ = Type::Kind::kString;
  v.s_ = std::move(s);
  return v;
}

Value Value::List(std::vector<Value> elems) {
  Value v;
  v.state_ = State::kKnown;
  v.kind_ = Type::Kind::kList;
  v.list_ = std::move(elems);
  return v;
}

Value Value::Object(std::map<std::string, Value> attrs) {
  Value v;
  v.state_ = State::kKnown;
  v.kind_ = Type::Kind::kObject;
  v.obj_ = std::move(attrs);
  return v;
}

bool Value::IsWhollyKnown() const {
  if (IsUnknown()) return false;
  if (IsNull()) return true;
  if (kind_ == Type::Kind::kList) {
    for (const Value& e : list_) {
      if (!e.IsWhollyKnown()) return false;
    }
  } else if (kind_ == Type::Kind::kObject) {
    for (const auto& [name, e] : obj_) {
      if (!e.IsWhollyKnown()) return false;
    }
  }
  return true;
}

const Value& Value::Attr(const std::string& name) const {
  static const Value kNull;
  auto it = obj_.find(name);
  return it == obj_.end() ? kNull : it->second;
}

bool Value::operator==(const Value& o) const {
  if (state_ != o.state_) return false;
  if (state_ != State::kKnown) return true;
  if (kind_ != o.kind_) return false;
  switch (kind_) {
    case Type::Kind::kBool:
      return b_ == o.b_;
    case Type::Kind::kNumber:
      return n_ == o.n_;
    case Type::Kind::kString:
      return s_ == o.s_;
    case Type::Kind::kList:
      return list_ == o.list_;
    case Type::Kind::kObject:
      return obj_ == o.obj_;
  }
  return false;
}

}  // namespace tf
