// printf-style formatting into std::string, the way the service texts are
// written ("%s", "%d", "%q"). std::string arguments may be passed directly.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace base {

namespace internal {
std::string VFormat(const char* fmt, ...) __attribute__((format(printf, 1, 2)));
inline const char* Arg(const std::string& s) { return s.c_str(); }
inline const char* Arg(const char* s) { return s; }
inline long long Arg(int v) { return v; }
inline long long Arg(long v) { return v; }
inline long long Arg(long long v) { return v; }
inline double Arg(double v) { return v; }
}  // namespace internal

// Format("%s (site id: %d)", domain, site_id). "%d" takes any integer (it is
// widened to long long, so the format must say %d and the code passes %lld).
// Use Quote() for "%q": Format("%s", Quote(name)).
template <class... Args>
std::string Format(std::string_view fmt, const Args&... args) {
  // Rewrite %d into %lld so that every integer argument may be 64-bit.
  std::string f;
  f.reserve(fmt.size() + 8);
  for (size_t i = 0; i < fmt.size(); ++i) {
    f += fmt[i];
    if (fmt[i] == '%' && i + 1 < fmt.size()) {
      if (fmt[i + 1] == '%') {
        f += fmt[++i];
      } else if (fmt[i + 1] == 'd') {
        f += "lld";
        ++i;
      }
    }
  }
  return internal::VFormat(f.c_str(), internal::Arg(args)...);
}

// The text in double quotes with backslash escapes, as "%q" writes it.
std::string Quote(std::string_view s);

// Splits at every occurrence of sep, keeping empty pieces ("" gives {""}).
std::vector<std::string> Split(std::string_view s, std::string_view sep);
std::string Join(const std::vector<std::string>& pieces, std::string_view sep);
// Trims every Unicode white-space character (UTF-8) from both ends.
std::string TrimSpace(std::string_view s);
// Decimal integer with an optional sign; nullopt-like false when it does not parse.
bool ParseInt64(std::string_view s, int64_t* out);
// Like the resources' ID parsing: text that does not parse gives 0.
int64_t ParseInt64Or0(std::string_view s);

}  // namespace base
