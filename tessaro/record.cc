#include "tessaro/record.h"

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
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
  size_t depth = 0, deepest = 0;
  bool in_string = false;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (in_string) {
      if (c == '\\') {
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

// Parsing is iterative, but copying a Dynamic member and writing it out
// descend one call per level; an answer nested this deep is no answer of
// the service and would exhaust the stack.
constexpr size_t kMaxDepth = 1000;

// Reader's nesting limit: the service's answers nest a dozen levels at most;
// deeper text goes to the full parser, and reading stays within a few
// kilobytes of stack.
constexpr int kReadDepth = 64;

bool IsDigit(char c) { return c >= '0' && c <= '9'; }

int HexDigit(char c) {
  if (IsDigit(c)) return c - '0';
  c |= 0x20;  // 'A' to 'F' as 'a' to 'f'
  return c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
}

// The value of four hex digits, -1 when they are not.
int Hex4(const char* s) {
  int v = 0;
  for (int k = 0; k < 4; ++k) {
    int d = HexDigit(s[k]);
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

void AppendUtf8(std::string& out, int cp) {
  if (cp < 0x80) {
    out += static_cast<char>(cp);
  } else if (cp < 0x800) {
    out += static_cast<char>(0xC0 | (cp >> 6));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else if (cp < 0x10000) {
    out += static_cast<char>(0xE0 | (cp >> 12));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  } else {
    out += static_cast<char>(0xF0 | (cp >> 18));
    out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
    out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
    out += static_cast<char>(0x80 | (cp & 0x3F));
  }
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
  std::string where = path.empty() ? "value" : "field " + path;
  return base::Status::Error(
      base::Format("json: cannot unmarshal %s into %s of type %s", KindName(j), where, want));
}

base::Status ParseAnswer(std::string_view text, Json* out) {
  std::string repaired;
  std::string_view valid = text;
  if (!IsValidUtf8(text)) valid = repaired = ValidUtf8(text);
  try {
    *out = Json::parse(valid);
  } catch (const Json::parse_error& e) {
    std::string what = e.what();
    // A text cut short inside a string or a literal fails past its last byte.
    if (what.find("unexpected end of input") != std::string::npos || e.byte > valid.size()) {
      return base::Status::Error("unexpected end of JSON input");
    }
    const char* kind = what.find("expected end of input") != std::string::npos
                           ? "invalid character after top-level value"
                           : "invalid character";
    return base::Status::Error(
        base::Format("json: %s at offset %d", kind, static_cast<int64_t>(e.byte)));
  } catch (const Json::exception&) {
    return base::Status::Error("json: number out of range");
  }
  if (NestingDepth(valid) > kMaxDepth) {
    *out = nullptr;
    return base::Status::Error("json: exceeded max depth");
  }
  return {};
}

base::Status DecodeInto(const Json& j, int64_t& out, const std::string& path) {
  if (j.is_null()) return {};
  if (j.is_number_integer() && !j.is_number_unsigned()) {
    out = j.get<int64_t>();
    return {};
  }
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
  out = j;
  return {};
}

// A number as the full parser has it: an integer without a sign becomes an
// unsigned value, one with a sign a signed value, anything else a double.
struct Reader::Number {
  enum Kind { kUnsigned, kSigned, kFloat } kind;
  uint64_t u = 0;
  int64_t i = 0;
  double d = 0;
};

Reader::Reader(std::string_view text) {
  if (!IsValidUtf8(text)) text = repaired_ = ValidUtf8(text);
  p_ = text.data();
  end_ = p_ + text.size();
}

void Reader::SkipSpace() {
  while (p_ < end_ && (*p_ == ' ' || *p_ == '\n' || *p_ == '\r' || *p_ == '\t')) ++p_;
}

char Reader::Peek() {
  SkipSpace();
  return p_ < end_ ? *p_ : '\0';
}

bool Reader::AtEnd() {
  SkipSpace();
  return p_ == end_;
}

bool Reader::Literal(std::string_view word) {
  if (static_cast<size_t>(end_ - p_) < word.size() ||
      std::memcmp(p_, word.data(), word.size()) != 0) {
    return false;
  }
  p_ += word.size();
  return true;
}

bool Reader::Null() { return Literal("null"); }

bool Reader::Begin() {
  if (++depth_ > kReadDepth) return false;
  ++p_;
  opened_ = true;
  return true;
}

// The close after the last member, else a ','; 0 when closed, 1 when a
// member follows.
int Reader::Close(char close) {
  SkipSpace();
  if (p_ == end_) return -1;
  if (*p_ == close) {
    ++p_;
    --depth_;
    opened_ = false;
    return 0;
  }
  if (opened_) {
    opened_ = false;
    return 1;
  }
  if (*p_ != ',') return -1;
  ++p_;
  SkipSpace();
  return 1;
}

int Reader::NextKey(std::string_view* key) {
  int more = Close('}');
  if (more <= 0) return more;
  if (p_ == end_ || *p_ != '"' || !ScanString(key)) return -1;
  SkipSpace();
  if (p_ == end_ || *p_ != ':') return -1;
  ++p_;
  return 1;
}

int Reader::NextElement() { return Close(']'); }

bool Reader::ScanString(std::string_view* out) {
  const char* start = ++p_;
  for (const char* s = start; s < end_; ++s) {
    unsigned char c = *s;
    if (c == '"') {
      *out = std::string_view(start, s - start);
      p_ = s + 1;
      return true;
    }
    if (c == '\\') return DecodeEscapes(s, out);
    if (c < 0x20) return false;
  }
  return false;
}

// From the first backslash of the string that starts at p_ on, the way the
// full parser decodes escapes (a \u pair of surrogates is one character).
bool Reader::DecodeEscapes(const char* s, std::string_view* out) {
  scratch_.assign(p_, s);
  while (s < end_) {
    unsigned char c = *s++;
    if (c == '"') {
      *out = scratch_;
      p_ = s;
      return true;
    }
    if (c < 0x20) return false;
    if (c != '\\') {
      scratch_ += static_cast<char>(c);
      continue;
    }
    if (s == end_) return false;
    switch (*s++) {
      case '"':
        scratch_ += '"';
        break;
      case '\\':
        scratch_ += '\\';
        break;
      case '/':
        scratch_ += '/';
        break;
      case 'b':
        scratch_ += '\b';
        break;
      case 'f':
        scratch_ += '\f';
        break;
      case 'n':
        scratch_ += '\n';
        break;
      case 'r':
        scratch_ += '\r';
        break;
      case 't':
        scratch_ += '\t';
        break;
      case 'u': {
        int cp = end_ - s >= 4 ? Hex4(s) : -1;
        if (cp < 0) return false;
        s += 4;
        if (cp >= 0xD800 && cp <= 0xDBFF) {
          int low = end_ - s >= 6 && s[0] == '\\' && s[1] == 'u' ? Hex4(s + 2) : -1;
          if (low < 0xDC00 || low > 0xDFFF) return false;
          s += 6;
          cp = 0x10000 + ((cp - 0xD800) << 10) + (low - 0xDC00);
        } else if (cp >= 0xDC00 && cp <= 0xDFFF) {
          return false;
        }
        AppendUtf8(scratch_, cp);
        break;
      }
      default:
        return false;
    }
  }
  return false;
}

bool Reader::ScanNumber(Number* n) {
  const char* s = p_;
  bool negative = s < end_ && *s == '-';
  if (negative) ++s;
  const char* digits = s;
  if (s == end_ || !IsDigit(*s)) return false;
  if (*s == '0') {
    ++s;
  } else {
    while (s < end_ && IsDigit(*s)) ++s;
  }
  const char* int_end = s;
  bool integer = true;
  if (s < end_ && *s == '.') {
    integer = false;
    if (++s == end_ || !IsDigit(*s)) return false;
    while (s < end_ && IsDigit(*s)) ++s;
  }
  if (s < end_ && (*s == 'e' || *s == 'E')) {
    integer = false;
    if (++s < end_ && (*s == '+' || *s == '-')) ++s;
    if (s == end_ || !IsDigit(*s)) return false;
    while (s < end_ && IsDigit(*s)) ++s;
  }
  if (integer) {
    // Up to 19 digits always fit; longer integers are left to the full parser.
    if (int_end - digits > 19) return false;
    uint64_t v = 0;
    for (const char* d = digits; d < int_end; ++d) v = v * 10 + static_cast<uint64_t>(*d - '0');
    if (!negative) {
      n->kind = Number::kUnsigned;
      n->u = v;
    } else {
      if (v > uint64_t{1} << 63) return false;
      n->kind = Number::kSigned;
      n->i = static_cast<int64_t>(0 - v);
    }
  } else {
    // strtod as the full parser calls it: the locale's decimal point, and a
    // result that must be finite.
    std::string text(p_, s);
    const char* point = std::localeconv()->decimal_point;
    std::replace(text.begin(), text.end(), '.', point == nullptr ? '.' : *point);
    n->kind = Number::kFloat;
    n->d = std::strtod(text.c_str(), nullptr);
    if (!std::isfinite(n->d)) return false;
  }
  p_ = s;
  return true;
}

bool Reader::Value(int64_t& out) {
  char c = Peek();
  if (c == 'n') return Null();
  Number n;
  if (!ScanNumber(&n)) return false;
  if (n.kind == Number::kSigned) {
    out = n.i;
  } else if (n.kind == Number::kUnsigned &&
             n.u <= static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) {
    out = static_cast<int64_t>(n.u);
  } else {
    return false;
  }
  return true;
}

bool Reader::Value(double& out) {
  char c = Peek();
  if (c == 'n') return Null();
  Number n;
  if (!ScanNumber(&n)) return false;
  out = n.kind == Number::kUnsigned ? static_cast<double>(n.u)
        : n.kind == Number::kSigned ? static_cast<double>(n.i)
                                    : n.d;
  return true;
}

bool Reader::Value(bool& out) {
  switch (Peek()) {
    case 'n':
      return Null();
    case 't':
      out = true;
      return Literal("true");
    case 'f':
      out = false;
      return Literal("false");
    default:
      return false;
  }
}

bool Reader::Value(std::string& out) {
  char c = Peek();
  if (c == 'n') return Null();
  std::string_view s;
  if (c != '"' || !ScanString(&s)) return false;
  out.assign(s);
  return true;
}

// Builds the value as the full parser does: a repeated key keeps its first
// place and takes the later value.
bool Reader::Value(Json& out) {
  switch (Peek()) {
    case '{': {
      if (!Begin()) return false;
      out = Json::object();
      for (;;) {
        std::string_view key;
        int more = NextKey(&key);
        if (more <= 0) return more == 0;
        if (!Value(out[std::string(key)])) return false;
      }
    }
    case '[': {
      if (!Begin()) return false;
      out = Json::array();
      Json::array_t& elements = out.get_ref<Json::array_t&>();
      for (;;) {
        int more = NextElement();
        if (more <= 0) return more == 0;
        if (!Value(elements.emplace_back())) return false;
      }
    }
    case '"': {
      std::string_view s;
      if (!ScanString(&s)) return false;
      out = std::string(s);
      return true;
    }
    case 't':
      out = true;
      return Literal("true");
    case 'f':
      out = false;
      return Literal("false");
    case 'n':
      out = nullptr;
      return Null();
    default: {
      Number n;
      if (!ScanNumber(&n)) return false;
      if (n.kind == Number::kUnsigned) {
        out = n.u;
      } else if (n.kind == Number::kSigned) {
        out = n.i;
      } else {
        out = n.d;
      }
      return true;
    }
  }
}

bool Reader::Skip() {
  std::string_view ignored;
  Number n;
  switch (Peek()) {
    case '{':
      if (!Begin()) return false;
      for (;;) {
        int more = NextKey(&ignored);
        if (more <= 0) return more == 0;
        if (!Skip()) return false;
      }
    case '[':
      if (!Begin()) return false;
      for (;;) {
        int more = NextElement();
        if (more <= 0) return more == 0;
        if (!Skip()) return false;
      }
    case '"':
      return ScanString(&ignored);
    case 't':
      return Literal("true");
    case 'f':
      return Literal("false");
    case 'n':
      return Null();
    default:
      return ScanNumber(&n);
  }
}

}  // namespace tessaro::record_internal
