/*
 * Percent-encodes strings for URLs and form bodies. Both entry points share one bytewise escaper
 * and differ in how a blank comes out; the form encoder first sorts by key, so fields with
 * distinct keys give the same body in whatever order they arrive.
 */
#include <algorithm>

#include "net/client.h"

namespace net {

namespace {

bool Unreserved(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.' || c == '~';
}

std::string Escape(const std::string& s, bool blank_as_plus) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  // Unsigned, so a byte such as 0xC3 indexes kHex with 12 and 3 (giving %C3) instead of with a
  // negative number.
  for (unsigned char c : s) {
    if (Unreserved(c)) {
      out += static_cast<char>(c);
    } else if (c == ' ' && blank_as_plus) {
      out += '+';
    } else {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    }
  }
  return out;
}

}  // namespace

std::string PercentEncode(const std::string& s) { return Escape(s, false); }

std::string EncodeForm(std::vector<std::pair<std::string, std::string>> fields) {
  // std::string compares as unsigned bytes; equal keys keep their order.
  std::stable_sort(fields.begin(), fields.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::string body;
  for (size_t i = 0; i < fields.size(); ++i) {
    if (i > 0) body += '&';
    body += Escape(fields[i].first, true) + "=" + Escape(fields[i].second, true);
  }
  return body;
}

}  // namespace net
