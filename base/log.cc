#include "base/log.h"

#include <sys/time.h>
#include <unistd.h>

#include <cstring>
#include <ctime>

namespace base {

namespace {

// Date and time as "2006/01/02 15:04:05 ".
std::string Stamp() {
  struct timeval tv;
  gettimeofday(&tv, nullptr);
  struct tm tm;
  const std::time_t secs = tv.tv_sec;
#ifdef _WIN32
  localtime_s(&tm, &secs);  // Windows' reentrant form
#else
  localtime_r(&secs, &tm);
#endif
  char stamp[32];
  size_t n = std::strftime(stamp, sizeof stamp, "%Y/%m/%d %H:%M:%S ", &tm);
  return std::string(stamp, n);
}

// The line ends with one "\n"; one write.
void Write(std::string& line) {
  if (line.empty() || line.back() != '\n') line += '\n';
  const char* p = line.data();
  size_t left = line.size();
  while (left > 0) {
    ssize_t w = ::write(STDERR_FILENO, p, left);
    if (w <= 0) return;
    p += w;
    left -= static_cast<size_t>(w);
  }
}

}  // namespace

void LogLine(std::string_view message) {
  std::string line = Stamp();
  line.append(message);
  Write(line);
}

namespace internal {

bool LogTexts(std::string_view fmt, const char* const* texts, size_t count) {
  // printf ends the format at a NUL and takes a "%s" text up to its first.
  if (fmt.find('\0') != std::string_view::npos) return false;
  size_t size = fmt.size();
  size_t used = 0;
  for (size_t i = 0; i < fmt.size(); ++i) {
    if (fmt[i] != '%') continue;
    if (i + 1 == fmt.size()) return false;
    char c = fmt[++i];
    if (c == 's') {
      if (used == count || texts[used] == nullptr) return false;
      size += std::strlen(texts[used++]);
    } else if (c != '%') {
      return false;
    }
  }
  if (used != count) return false;
  std::string line = Stamp();
  line.reserve(line.size() + size + 1);
  used = 0;
  for (size_t i = 0; i < fmt.size(); ++i) {
    if (fmt[i] != '%') {
      line += fmt[i];
    } else if (fmt[++i] == 's') {
      line.append(texts[used++]);
    } else {
      line += '%';
    }
  }
  Write(line);
  return true;
}

}  // namespace internal

}  // namespace base
