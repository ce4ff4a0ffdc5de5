// The process's one standard logger: standard error, each line the date and
// time then the message, written with one write() so that lines from several
// threads never interleave. A trailing "\n" ends the line without adding an
// empty one. Never pass a credential, private key or passphrase.
#pragma once

#include <string>
#include <string_view>
#include <type_traits>

#include "base/format.h"

namespace base {

void LogLine(std::string_view message);

namespace internal {
// Writes the line of a format whose only conversions are "%s" (and "%%"),
// one text for each, as Format would fill it; false, writing nothing, for
// any other format.
bool LogTexts(std::string_view fmt, const char* const* texts, size_t count);
}  // namespace internal

template <class... Args>
void Logf(std::string_view fmt, const Args&... args) {
  // Texts, the usual arguments (an answer of several kilobytes among them),
  // go in without printf's two passes.
  if constexpr (((std::is_convertible_v<const Args&, const char*> ||
                  std::is_same_v<Args, std::string>)&&...)) {
    const char* texts[] = {internal::Arg(args)..., nullptr};
    if (internal::LogTexts(fmt, texts, sizeof...(Args))) return;
  }
  LogLine(Format(fmt, args...));
}

}  // namespace base
