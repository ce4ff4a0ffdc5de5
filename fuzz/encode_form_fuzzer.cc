// The form encoder of every v1 request body. The input becomes a list of
// (key, value) pairs; the body must use only the allowed bytes and decode
// back to the same pairs, ordered by key in byte order with equal keys in
// their original order.
#include <fuzzer/FuzzedDataProvider.h>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "fuzz/fuzz_util.h"
#include "net/client.h"

namespace {

using Pairs = std::vector<std::pair<std::string, std::string>>;

int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;  // lower-case digits are not what the encoder writes
}

bool Unreserved(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' ||
         c == '_' || c == '.' || c == '~';
}

// One key or value; nullopt when the text is not exactly what the encoder
// writes.
std::optional<std::string> Unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (Unreserved(s[i])) {
      out += s[i];
    } else if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && HexDigit(s[i + 1]) >= 0 &&
               HexDigit(s[i + 2]) >= 0) {
      char c = static_cast<char>(HexDigit(s[i + 1]) * 16 + HexDigit(s[i + 2]));
      if (Unreserved(c) || c == ' ') return std::nullopt;  // needless escape
      out += c;
      i += 2;
    } else {
      return std::nullopt;
    }
  }
  return out;
}

std::optional<Pairs> DecodeForm(const std::string& body) {
  Pairs out;
  if (body.empty()) return out;
  size_t start = 0;
  while (true) {
    size_t end = body.find('&', start);
    std::string item =
        body.substr(start, end == std::string::npos ? std::string::npos : end - start);
    size_t eq = item.find('=');
    if (eq == std::string::npos) return std::nullopt;
    std::optional<std::string> key = Unescape(item.substr(0, eq));
    std::optional<std::string> value = Unescape(item.substr(eq + 1));
    if (!key || !value) return std::nullopt;
    out.emplace_back(std::move(*key), std::move(*value));
    if (end == std::string::npos) return out;
    start = end + 1;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  FuzzedDataProvider in(data, size);
  Pairs fields;
  while (in.remaining_bytes() > 0 && fields.size() < 64) {
    std::string key = in.ConsumeRandomLengthString(256);
    std::string value = in.ConsumeRandomLengthString(1024);
    fields.emplace_back(std::move(key), std::move(value));
  }
  std::string body = net::EncodeForm(fields);

  std::stable_sort(fields.begin(), fields.end(), [](const auto& a, const auto& b) {
    return std::lexicographical_compare(
        a.first.begin(), a.first.end(), b.first.begin(), b.first.end(),
        [](char x, char y) { return static_cast<uint8_t>(x) < static_cast<uint8_t>(y); });
  });
  std::optional<Pairs> decoded = DecodeForm(body);
  FUZZ_CHECK(decoded.has_value());
  FUZZ_CHECK(*decoded == fields);
  return 0;
}
