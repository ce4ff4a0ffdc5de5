// What serving needs of the process and its system, which differs between
// POSIX (process_posix.cc) and Windows (process_windows.cc).
#pragma once

#include <memory>
#include <string>

#include "framework/plugin_services.h"

namespace tf {

// Requests `stop` when the process is asked to end: on POSIX SIGTERM and
// SIGHUP, on Windows the console's close, log-off and shut-down events.
// Ctrl-C reaches Terraform's whole process group (on Windows its console);
// Terraform then stops the plug-in itself, so Ctrl-C is ignored, except in
// debug mode, where the plug-in was started by hand and ends on it. Call
// before any other thread starts.
void WatchSignals(bool debug, StopSignal& stop);

// The process that started this one; gone() once it has ended.
class ParentWatch {
 public:
  ParentWatch();
  ~ParentWatch();
  ParentWatch(const ParentWatch&) = delete;
  ParentWatch& operator=(const ParentWatch&) = delete;
  bool gone() const;

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// Ends the process at once with `code`: no static destructors, no exit
// handlers, nothing of the libraries' own shutdown.
[[noreturn]] void ExitNow(int code);

// Writes all of `text` to standard output, unbuffered.
void WriteStdout(const std::string& text);
long ProcessId();
// Sets the environment variable `name` unless it is set already.
void SetEnvDefault(const char* name, const char* value);

}  // namespace tf
