// A request's cancel signal in the form the system's readiness calls wait
// on together with sockets: an eventfd on Linux (cancel_signal_posix.cc),
// a connected pair of loopback sockets on Windows, whose poll and I/O
// completion calls take sockets only (cancel_signal_windows.cc).
#pragma once

#include <boost/asio/io_context.hpp>
#include <cstdint>
#include <functional>
#include <memory>

namespace net {

#ifdef _WIN32
using WaitHandle = uintptr_t;  // a SOCKET
#else
using WaitHandle = int;
#endif

class CancelSignal {
 public:
  CancelSignal();
  ~CancelSignal();
  CancelSignal(const CancelSignal&) = delete;
  CancelSignal& operator=(const CancelSignal&) = delete;
  // Readable once Fire() was called; owned by the signal.
  WaitHandle handle() const { return read_; }
  // Thread-safe; any number of times.
  void Fire() const;

 private:
  friend class CancelWait;
  WaitHandle read_;
  WaitHandle write_;
};

// Calls `on_fire` from `io`'s run once `signal` fires, unless Cancel()
// came first. At most one CancelWait per signal.
class CancelWait {
 public:
  CancelWait(boost::asio::io_context& io, CancelSignal& signal, std::function<void()> on_fire);
  ~CancelWait();
  CancelWait(const CancelWait&) = delete;
  CancelWait& operator=(const CancelWait&) = delete;
  void Cancel();

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace net
