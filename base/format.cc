/*
 * Formats, quotes, splits, joins, trims and parses text, with no state kept between calls. Format
 * in the header rewrites its format string and hands it to VFormat with the converted arguments.
 * TrimSpace works on code points through DecodeRune and IsUnicodeSpace, whereas Quote and Split
 * work on bytes.
 */
#include "base/format.h"

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>

namespace base {
namespace internal {

std::string VFormat(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  va_list ap2;
  // The measuring pass uses up ap, so the writing pass needs its own copy.
  va_copy(ap2, ap);
  int n = std::vsnprintf(nullptr, 0, fmt, ap);
  va_end(ap);
  std::string out;
  if (n > 0) {
    // One extra byte for the NUL that vsnprintf writes, cut off again below: for "abc", n is 3,
    // the buffer is 4 and the result is 3 long. An empty or failed format leaves out empty.
    out.resize(static_cast<size_t>(n) + 1);
    std::vsnprintf(out.data(), out.size(), fmt, ap2);
    out.resize(static_cast<size_t>(n));
  }
  va_end(ap2);
  return out;
}

}  // namespace internal

std::string Quote(std::string_view s) {
  std::string out = "\"";
  // Unsigned, so that UTF-8 bytes from 0x80 up are not taken for control characters; they pass
  // through unchanged. Byte 0x01 becomes \x01.
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\a': out += "\\a"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      case '\v': out += "\\v"; break;
      default:
        if (c < 0x20 || c == 0x7f) {
          char buf[8];
          std::snprintf(buf, sizeof buf, "\\x%02x", c);
          out += buf;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
  return out;
}

std::vector<std::string> Split(std::string_view s, std::string_view sep) {
  std::vector<std::string> out;
  size_t start = 0;
  while (true) {
    size_t pos = s.find(sep, start);
    // An empty separator matches everywhere without advancing start, so it ends the loop with the
    // whole text as one piece. With "," the text "a,,b" gives "a", "" and "b".
    if (pos == std::string_view::npos || sep.empty()) {
      out.emplace_back(s.substr(start));
      return out;
    }
    out.emplace_back(s.substr(start, pos - start));
    start = pos + sep.size();
  }
}

std::string Join(const std::vector<std::string>& pieces, std::string_view sep) {
  std::string out;
  for (size_t i = 0; i < pieces.size(); ++i) {
    if (i) out += sep;
    out += pieces[i];
  }
  return out;
}

namespace {

// Decodes one UTF-8 code point at s[i]; returns its length (1 for bad bytes).
size_t DecodeRune(std::string_view s, size_t i, char32_t* r) {
  unsigned char c = s[i];
  // The lead byte's high bits give the length; 0 marks a stray continuation byte or an invalid
  // lead.
  size_t len = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 0;
  if (len == 0 || i + len > s.size()) {
    *r = 0xFFFD;
    return 1;
  }
  char32_t v = len == 1 ? c : len == 2 ? (c & 0x1f) : len == 3 ? (c & 0x0f) : (c & 0x07);
  for (size_t k = 1; k < len; ++k) {
    unsigned char cc = s[i + k];
    if ((cc >> 6) != 2) {
      *r = 0xFFFD;
      return 1;
    }
    // Each continuation byte adds six bits: C2 A0 starts as 2 and becomes (2 << 6) | 0x20 = 0xA0,
    // the no-break space.
    v = (v << 6) | (cc & 0x3f);
  }
  *r = v;
  return len;
}

bool IsUnicodeSpace(char32_t r) {
  switch (r) {
    case '\t': case '\n': case '\v': case '\f': case '\r': case ' ':
    case 0x85: case 0xA0: case 0x1680: case 0x2028: case 0x2029: case 0x202F:
    case 0x205F: case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
}

}  // namespace

std::string TrimSpace(std::string_view s) {
  size_t begin = 0;
  while (begin < s.size()) {
    char32_t r;
    size_t n = DecodeRune(s, begin, &r);
    if (!IsUnicodeSpace(r)) break;
    begin += n;
  }
  size_t end = begin;
  // Scans forward, since code points are decoded from their lead byte, and remembers where the
  // last non-space ended. For " a b " begin is 1 and this ends at 4, giving "a b". Malformed bytes
  // decode to U+FFFD, which is no space, so they are kept.
  size_t last_non_space_end = begin;
  while (end < s.size()) {
    char32_t r;
    size_t n = DecodeRune(s, end, &r);
    end += n;
    if (!IsUnicodeSpace(r)) last_non_space_end = end;
  }
  return std::string(s.substr(begin, last_non_space_end - begin));
}

bool ParseInt64(std::string_view s, int64_t* out) {
  if (s.empty()) return false;
  std::string text(s);
  size_t digits_at = (text[0] == '+' || text[0] == '-') ? 1 : 0;
  if (digits_at >= text.size()) return false;
  // strtoll would skip leading white space, so everything after the sign is checked to be a digit
  // first.
  for (size_t i = digits_at; i < text.size(); ++i)
    if (text[i] < '0' || text[i] > '9') return false;
  // strtoll sets errno only on overflow and never clears it, so an old ERANGE would reject a good
  // number. On failure *out is left untouched.
  errno = 0;
  char* end = nullptr;
  long long v = std::strtoll(text.c_str(), &end, 10);
  if (errno == ERANGE || end != text.c_str() + text.size()) return false;
  *out = v;
  return true;
}

int64_t ParseInt64Or0(std::string_view s) {
  int64_t v = 0;
  return ParseInt64(s, &v) ? v : 0;
}

}  // namespace base
