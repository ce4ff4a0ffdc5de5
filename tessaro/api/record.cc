/*
 * Turns the text of an answer into a JSON value and JSON values into typed members, beneath the
 * templates of record.h. ParseAnswer comes first: it repairs invalid UTF-8, parses, and refuses
 * nesting that is too deep. The DecodeInto overloads then fill one member each, and the templates
 * call them with the path walked so far. The parser's own exceptions are caught and returned as a
 * Status that names a place or a type but quotes no value.
 */
#include "tessaro/api/record.h"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <limits>
#include <string>

#include "base/format.h"

namespace tessaro::record_internal {

namespace {

// Length of the valid UTF-8 sequence at s[i], 0 when the bytes there are not
// one (overlong forms, surrogates and values past U+10FFFF included).
size_t ValidRuneLen(std::string_view s, size_t i) {
  unsigned char c = s[i];
  if (c < 0x80) return 1;
  size_t n = 0;
  // These bounds apply to the second byte only. Narrowing them shuts out overlong forms (E0, F0),
  // surrogates (ED) and values past U+10FFFF (F4): ED A0 80 would be U+D800, and A0 is above 9F,
  // so the result is 0.
  unsigned char lo = 0x80, hi = 0xBF;
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    if (c == 0xE0) lo = 0xA0;
    if (c == 0xED) hi = 0x9F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    if (c == 0xF0) lo = 0x90;
    if (c == 0xF4) hi = 0x8F;
  } else {
    return 0;
  }
  // Must come before the reads below, which would otherwise run past the end of a sequence cut
  // short.
  if (i + n > s.size()) return 0;
  unsigned char c1 = s[i + 1];
  if (c1 < lo || c1 > hi) return 0;
  for (size_t k = 2; k < n; ++k) {
    if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return 0;
  }
  return n;
}

bool IsValidUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    // Eight ASCII bytes at a time, the common case.
    if (i + 8 <= s.size()) {
      uint64_t word;
      std::memcpy(&word, s.data() + i, 8);
      if ((word & 0x8080808080808080) == 0) {
        i += 8;
        continue;
      }
    }
    size_t n = ValidRuneLen(s, i);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

// The service's answers are meant to be UTF-8; a stray invalid byte inside a
// string becomes U+FFFD instead of failing the whole answer.
std::string ValidUtf8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    size_t n = ValidRuneLen(s, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      // Moves on by one byte only, so a valid character right after a bad byte is kept. ED A0 80
      // becomes three U+FFFD.
      ++i;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

// Deepest nesting of arrays and objects in valid JSON text.
size_t NestingDepth(std::string_view s) {
  // Relies on text that has already parsed: its brackets balance, so depth can't drop below zero.
  size_t depth = 0, deepest = 0;
  bool in_string = false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (in_string) {
      if (c == '\\') {
        // Skips the escaped character, so that \" doesn't end the string and brackets inside
        // strings stay uncounted.
        ++i;
      } else if (c == '"') {
        in_string = false;
      }
    } else if (c == '"') {
      in_string = true;
    } else if (c == '[' || c == '{') {
      deepest = std::max(deepest, ++depth);
    } else if (c == ']' || c == '}') {
      --depth;
    }
  }
  return deepest;
}

}  // namespace

const char* KindName(const Json& j) {
  switch (j.type()) {
    case Json::value_t::null:
      return "null";
    case Json::value_t::boolean:
      return "bool";
    case Json::value_t::string:
      return "string";
    case Json::value_t::array:
      return "array";
    case Json::value_t::object:
      return "object";
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      return "number";
    default:
      return "value";
  }
}

// Folds A to Z only; other bytes must be equal.
bool EqualFoldAscii(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    unsigned char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x += 'a' - 'A';
    if (y >= 'A' && y <= 'Z') y += 'a' - 'A';
    if (x != y) return false;
  }
  return true;
}

base::Status TypeError(const Json& j, const char* want, const std::string& path) {
  // A boolean for a server flag reads "json: cannot unmarshal bool into field DCs[0].enabled of
  // type string".
  std::string where = path.empty() ? "value" : "field " + path;
  return base::Status::Error(
      base::Format("json: cannot unmarshal %s into %s of type %s", KindName(j), where, want));
}

base::Status ParseAnswer(std::string_view text, Json* out, const Json::parser_callback_t& cb) {
  std::string repaired;
  std::string_view valid = text;
  // The view points into repaired, which therefore has to live as long as it. Offsets in errors
  // count bytes of the repaired text.
  if (!IsValidUtf8(text)) valid = repaired = ValidUtf8(text);
  try {
    *out = Json::parse(valid, cb);
  } catch (const Json::parse_error& e) {
    std::string what = e.what();
    // A text cut short inside a string or a literal fails past its last byte.
    if (what.find("unexpected end of input") != std::string::npos || e.byte > valid.size()) {
      return base::Status::Error("unexpected end of JSON input");
    }
    // "unexpected end of input" contains the text searched for here, so the check for a cut-off
    // text has to come first.
    const char* kind = what.find("expected end of input") != std::string::npos
                           ? "invalid character after top-level value"
                           : "invalid character";
    return base::Status::Error(
        base::Format("json: %s at offset %d", kind, static_cast<int64_t>(e.byte)));
  } catch (const Json::exception&) {
    // Reached by a number too large for a double, such as 1e999.
    return base::Status::Error("json: number out of range");
  }
  // Runs after parsing because NestingDepth needs valid JSON. Depth 1000 passes, 1001 is refused.
  if (NestingDepth(valid) > kMaxDepth) {
    *out = nullptr;
    return base::Status::Error("json: exceeded max depth");
  }
  return {};
}

base::Status DecodeInto(const Json& j, int64_t& out, const std::string& path) {
  if (j.is_null()) return {};
  // The parser stores non-negative integers as unsigned, and is_number_integer is true for those
  // too. This branch therefore takes the negative ones.
  if (j.is_number_integer() && !j.is_number_unsigned()) {
    out = j.get<int64_t>();
    return {};
  }
  // The bound is tested before the cast: 9223372036854775808 is refused and does not wrap to a
  // negative number.
  if (j.is_number_unsigned() &&
      j.get<uint64_t>() <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    out = static_cast<int64_t>(j.get<uint64_t>());
    return {};
  }
  return TypeError(j, "int64", path);
}

base::Status DecodeInto(const Json& j, double& out, const std::string& path) {
  if (j.is_null()) return {};
  if (!j.is_number()) return TypeError(j, "float64", path);
  double v = j.get<double>();
  if (!std::isfinite(v)) return TypeError(j, "float64", path);
  out = v;
  return {};
}

base::Status DecodeInto(const Json& j, bool& out, const std::string& path) {
  if (j.is_null()) return {};
  if (!j.is_boolean()) return TypeError(j, "bool", path);
  out = j.get<bool>();
  return {};
}

base::Status DecodeInto(const Json& j, std::string& out, const std::string& path) {
  if (j.is_null()) return {};
  if (!j.is_string()) return TypeError(j, "string", path);
  out = j.get<std::string>();
  return {};
}

base::Status DecodeInto(const Json& j, Json& out, const std::string&) {
  // Null is copied like any other value, so it overwrites what out held.
  out = j;
  return {};
}

}  // namespace tessaro::record_internal
