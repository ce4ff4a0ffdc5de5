// poll() over sockets: the C library's on POSIX, WSAPoll on Windows (which
// polls sockets only and has no POLLRDHUP: a peer's close reads as POLLHUP
// or POLLIN there).
#pragma once

#ifdef _WIN32
#include <winsock2.h>
#else
#include <poll.h>
#endif

#include <cstddef>

namespace net {

#ifdef _WIN32
using PollFd = WSAPOLLFD;
inline constexpr short kPollPeerClosed = 0;
inline int PollSockets(PollFd* fds, size_t n, int timeout_ms) {
  return WSAPoll(fds, static_cast<ULONG>(n), timeout_ms);
}
#else
using PollFd = pollfd;
inline constexpr short kPollPeerClosed = POLLRDHUP;
inline int PollSockets(PollFd* fds, size_t n, int timeout_ms) {
  return ::poll(fds, n, timeout_ms);
}
#endif

}  // namespace net
