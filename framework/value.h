// Terraform values as the protocol carries them: typed, possibly null or
// unknown. Only the types this framework's schemas produce are modelled:
// bool, number, string, list of T and object.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/status.h"

namespace tf {

class Type {
 public:
  enum class Kind { kBool, kNumber, kString, kList, kObject };

  static Type Bool() { return Type(Kind::kBool); }
  static Type Number() { return Type(Kind::kNumber); }
  static Type String() { return Type(Kind::kString); }
  static Type List(Type elem);
  static Type Object(std::map<std::string, Type> attrs);

  Kind kind() const { return kind_; }
  const Type& elem() const { return *elem_; }                           // kList only
  const std::map<std::string, Type>& attrs() const { return *attrs_; }  // kObject only
  // The JSON type constraint, e.g. "string" or ["list","string"].
  std::string Json() const;
  bool operator==(const Type& o) const;

 private:
  explicit Type(Kind k) : kind_(k) {}
  Kind kind_;
  std::shared_ptr<const Type> elem_;
  std::shared_ptr<const std::map<std::string, Type>> attrs_;
};

// A number as Terraform sends it: an integer when it is one, else a float.
struct Number {
  bool is_int = true;
  int64_t i = 0;
  double d = 0;
  static Number Int(int64_t v) { return Number{true, v, static_cast<double>(v)}; }
  static Number Float(double v);  // stays an integer when v is integral and fits
  bool operator==(const Number& o) const;
};

class Value {
 public:
  enum class State { kNull, kUnknown, kKnown };

  Value() = default;  // null
  static Value Null() { return Value(); }
  static Value Unknown();
  static Value Bool(bool b);
  static Value Num(Number n);
  static Value Int(int64_t v) { return Num(Number::Int(v)); }
  static Value String(std::string s);
  static Value List(std::vector<Value> elems);
  static Value Object(std::map<std::string, Value> attrs);

  bool IsNull() const { return state_ == State::kNull; }
  bool IsUnknown() const { return state_ == State::kUnknown; }
  bool IsKnown() const { return state_ == State::kKnown; }
  bool IsWhollyKnown() const;
  // The kind of a known value.
  Type::Kind kind() const { return kind_; }

  // Accessors for known values of the matching kind.
  bool AsBool() const { return b_; }
  const Number& AsNumber() const { return n_; }
  const std::string& AsString() const { return s_; }
  const std::vector<Value>& AsList() const { return list_; }
  const std::map<std::string, Value>& AsObject() const { return obj_; }
  // Object attribute; a null value when absent.
  const Value& Attr(const std::string& name) const;

  bool operator==(const Value& o) const;
  bool operator!=(const Value& o) const { return !(*this == o); }

 private:
  State state_ = State::kNull;
  Type::Kind kind_ = Type::Kind::kString;  // meaningful when known
  bool b_ = false;
  Number n_;
  std::string s_;
  std::vector<Value> list_;
  std::map<std::string, Value> obj_;
};

// MessagePack as Terraform writes it. Empty bytes decode as null. Every
// extension type decodes as unknown (plain and refined unknowns alike).
// Decoding checks the value against the type: an object must carry exactly
// its attributes.
base::Result<Value> DecodeMsgpack(std::string_view bytes, const Type& type);
// Writes what Terraform writes: object keys sorted, one per attribute of the
// type (absent ones as nil), integers in their smallest form, fractions as
// float64, unknown as fixext1 type 0. A value whose kind does not match its
// type is written as nil.
std::string EncodeMsgpack(const Value& v, const Type& type);

// JSON as in DynamicValue.json. Strict: object attributes must match.
base::Result<Value> DecodeJson(std::string_view bytes, const Type& type);
// JSON of a stored state (RawState.json): keys the type does not know are
// dropped, missing attributes become null. Unknown values cannot occur.
// Strings also accept JSON numbers and bools, numbers decimal texts, bools
// "true"/"false", as stored states may hold them.
base::Result<Value> DecodeStateJson(std::string_view bytes, const Type& type);
// Unknown values are written as null.
std::string EncodeJson(const Value& v);

}  // namespace tf
