#include <signal.h>
#include <unistd.h>

#include <cstdlib>
#include <thread>

#include "framework/process.h"

namespace tf {

// The signals that end serving are blocked in every thread (this runs before
// gRPC starts any) and taken by one thread that requests the stop.
void WatchSignals(bool debug, StopSignal& stop) {
  signal(SIGPIPE, SIG_IGN);
  // A disposition of "ignore" inherited from the parent would discard the
  // signals below before sigwait sees them (nohup's SIGHUP stays ignored).
  signal(SIGINT, debug ? SIG_DFL : SIG_IGN);
  signal(SIGTERM, SIG_DFL);
  sigset_t ends;
  sigemptyset(&ends);
  sigaddset(&ends, SIGTERM);
  sigaddset(&ends, SIGHUP);
  if (debug) sigaddset(&ends, SIGINT);
  pthread_sigmask(SIG_BLOCK, &ends, nullptr);
  std::thread([ends, &stop] {
    int sig = 0;
    sigwait(&ends, &sig);
    stop.Request();
  }).detach();
}

// The parent's end re-parents this process: getppid() changes.
struct ParentWatch::State {
  pid_t parent = getppid();
};
ParentWatch::ParentWatch() : state_(std::make_unique<State>()) {}
ParentWatch::~ParentWatch() = default;
bool ParentWatch::gone() const { return getppid() != state_->parent; }

void WriteStdout(const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(STDOUT_FILENO, text.data() + done, text.size() - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

void ExitNow(int code) { std::_Exit(code); }

long ProcessId() { return static_cast<long>(getpid()); }

void SetEnvDefault(const char* name, const char* value) { setenv(name, value, 0); }

}  // namespace tf
