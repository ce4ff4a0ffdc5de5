// Conversions between the values callbacks see (AttrValue) and protocol
// values (Value). Framework-internal.
#pragma once

#include <string>

#include "framework/schema.h"
#include "framework/value.h"

namespace tf {

// The zero value of an attribute type: false, 0, "" or an empty list (an
// empty string list for kObjectList, which has no AttrValue form).
AttrValue ZeroValue(ValueType t);
// A known value of the attribute type; null, unknown or a value of another
// kind gives the zero value. Null and unknown list elements read as "".
AttrValue FromValue(const Value& v, ValueType t);
Value ToValue(const AttrValue& v);
// Whether an AttrValue holds the alternative that matches the type.
bool HoldsType(const AttrValue& v, ValueType t);
// Whether a value is the zero value of its type (false, 0, "", []).
bool IsZero(const AttrValue& v);
// The text form used by diff suppression: strings as they are, "true" or
// "false", decimal numbers, list elements joined by ","; null is "".
std::string ValueText(const Value& v);

}  // namespace tf
