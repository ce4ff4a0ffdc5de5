// The process's one standard logger: standard error, each line the date and
// time then the message, written with one write() so that lines from several
// threads never interleave. A trailing "\n" ends the line without adding an
// empty one. Never pass a credential, private key or passphrase.
#pragma once

#include <string>
#include <string_view>

#include "base/format.h"

namespace base {

void LogLine(std::string_view message);

template <class... Args>
void Logf(std::string_view fmt, const Args&... args) {
  LogLine(Format(fmt, args...));
}

}  // namespace base
