/*
 * Converts protocol Values to the AttrValue variant and back, and to text for comparison.
 * ZeroValue is the common fallback: FromValue returns it for null, unknown or mismatched input, so
 * callers can't tell null from zero afterwards. ToValue and IsZero go by the alternative the
 * variant holds, while HoldsType checks that alternative against a declared type. Object lists
 * have no variant form and stay in the Value.
 */
#include "framework/attr_convert.h"

#include <charconv>

#include "base/format.h"

namespace tf {

AttrValue ZeroValue(ValueType t) {
  switch (t) {
    case ValueType::kBool:
      return false;
    case ValueType::kInt:
      return int64_t{0};
    case ValueType::kString:
      return std::string();
    case ValueType::kStringList:
    case ValueType::kObjectList:  // read only through the Value
      return std::vector<std::string>();
  }
  return std::string();
}

AttrValue FromValue(const Value& v, ValueType t) {
  if (!v.IsKnown()) return ZeroValue(t);
  switch (t) {
    case ValueType::kBool:
      if (v.kind() == Type::Kind::kBool) return v.AsBool();
      break;
    case ValueType::kInt:
      if (v.kind() == Type::Kind::kNumber) {
        const Number& n = v.AsNumber();
        // A number not held as an integer loses its fraction: 2.7 gives 2.
        return n.is_int ? n.i : static_cast<int64_t>(n.d);
      }
      break;
    case ValueType::kString:
      if (v.kind() == Type::Kind::kString) return v.AsString();
      break;
    case ValueType::kStringList:
      if (v.kind() == Type::Kind::kList) {
        std::vector<std::string> out;
        for (const Value& e : v.AsList()) {
          // A null, unknown or non-string element becomes "" rather than being dropped, so the
          // length and the positions of the others stay the same.
          out.push_back(e.IsKnown() && e.kind() == Type::Kind::kString ? e.AsString() : "");
        }
        return out;
      }
      break;
    case ValueType::kObjectList:
      break;
  }
  return ZeroValue(t);
}

// The result is always known: an empty string or list becomes an empty Value, not null, so a null
// read through FromValue does not come back as null.
Value ToValue(const AttrValue& v) {
  if (const bool* b = std::get_if<bool>(&v)) return Value::Bool(*b);
  if (const int64_t* i = std::get_if<int64_t>(&v)) return Value::Int(*i);
  if (const std::string* s = std::get_if<std::string>(&v)) return Value::String(*s);
  std::vector<Value> elems;
  // The list is the last alternative tried; std::get throws if the variant holds something else.
  for (const std::string& s : std::get<std::vector<std::string>>(v)) {
    elems.push_back(Value::String(s));
  }
  return Value::List(std::move(elems));
}

bool HoldsType(const AttrValue& v, ValueType t) {
  switch (t) {
    case ValueType::kBool:
      return std::holds_alternative<bool>(v);
    case ValueType::kInt:
      return std::holds_alternative<int64_t>(v);
    case ValueType::kString:
      return std::holds_alternative<std::string>(v);
    case ValueType::kStringList:
      return std::holds_alternative<std::vector<std::string>>(v);
    case ValueType::kObjectList:
      // False for every AttrValue, even the empty string list that ZeroValue gives for this type.
      return false;  // set with ResourceData::SetList
  }
  return false;
}

bool IsZero(const AttrValue& v) {
  if (const bool* b = std::get_if<bool>(&v)) return !*b;
  if (const int64_t* i = std::get_if<int64_t>(&v)) return *i == 0;
  if (const std::string* s = std::get_if<std::string>(&v)) return s->empty();
  return std::get<std::vector<std::string>>(v).empty();
}

std::string ValueText(const Value& v) {
  if (!v.IsKnown()) return "";
  switch (v.kind()) {
    case Type::Kind::kBool:
      return v.AsBool() ? "true" : "false";
    case Type::Kind::kNumber: {
      if (v.AsNumber().is_int) return std::to_string(v.AsNumber().i);
      char buf[64];
      // Writes the shortest text that reads back as the same double, whatever the locale: 0.5
      // gives "0.5". No NUL is written, so the string is built from the end pointer.
      auto res = std::to_chars(buf, buf + sizeof buf, v.AsNumber().d);
      return std::string(buf, res.ptr);
    }
    case Type::Kind::kString:
      return v.AsString();
    case Type::Kind::kList: {
      std::vector<std::string> pieces;
      // Recursive, so elements follow the same rules: true and 3 give "true,3", and a null between
      // "a" and "b" gives "a,,b".
      for (const Value& e : v.AsList()) pieces.push_back(ValueText(e));
      return base::Join(pieces, ",");
    }
    case Type::Kind::kObject:
      break;
  }
  return "";
}

}  // namespace tf
