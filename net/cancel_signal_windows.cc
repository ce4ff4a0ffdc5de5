#include <winsock2.h>
#include <ws2tcpip.h>

#include <boost/asio/ip/tcp.hpp>

#include "net/cancel_signal.h"

namespace net {
namespace {

// A connected pair of TCP sockets on 127.0.0.1 (Windows has no socketpair):
// listen on port 0, connect, accept, close the listener.
bool MakePair(SOCKET* read, SOCKET* write) {
  *read = *write = INVALID_SOCKET;
  SOCKET lst = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (lst == INVALID_SOCKET) return false;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  int len = sizeof addr;
  bool ok = ::bind(lst, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0 &&
            ::getsockname(lst, reinterpret_cast<sockaddr*>(&addr), &len) == 0 &&
            ::listen(lst, 1) == 0;
  if (ok) {
    *write = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
    ok = *write != INVALID_SOCKET &&
         ::connect(*write, reinterpret_cast<sockaddr*>(&addr), sizeof addr) == 0;
  }
  if (ok) {
    *read = ::accept(lst, nullptr, nullptr);
    ok = *read != INVALID_SOCKET;
  }
  ::closesocket(lst);
  if (!ok && *write != INVALID_SOCKET) ::closesocket(*write);
  return ok;
}

void StartSockets() {
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  (void)started;
}

}  // namespace

// A pair that cannot be made leaves an invalid handle: waiting on it fails
// at once, and the request ends as cancelled rather than hanging.
CancelSignal::CancelSignal() {
  StartSockets();
  SOCKET r, w;
  if (!MakePair(&r, &w)) r = w = INVALID_SOCKET;
  read_ = r;
  write_ = w;
}

CancelSignal::~CancelSignal() {
  if (read_ != INVALID_SOCKET) ::closesocket(read_);
  if (write_ != INVALID_SOCKET) ::closesocket(write_);
}

void CancelSignal::Fire() const {
  if (write_ != INVALID_SOCKET) ::send(write_, "x", 1, 0);
}

// A duplicate of the reading socket: the asio socket closes what it holds.
struct CancelWait::Impl {
  explicit Impl(boost::asio::io_context& io) : s(io) {}
  boost::asio::ip::tcp::socket s;
};

CancelWait::CancelWait(boost::asio::io_context& io, CancelSignal& signal,
                       std::function<void()> on_fire)
    : impl_(std::make_unique<Impl>(io)) {
  WSAPROTOCOL_INFOW info{};
  SOCKET dup = INVALID_SOCKET;
  if (WSADuplicateSocketW(signal.read_, GetCurrentProcessId(), &info) == 0) {
    dup = WSASocketW(FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, FROM_PROTOCOL_INFO, &info, 0,
                     WSA_FLAG_OVERLAPPED);
  }
  boost::system::error_code ec;
  if (dup != INVALID_SOCKET) impl_->s.assign(boost::asio::ip::tcp::v4(), dup, ec);
  if (dup == INVALID_SOCKET || ec) {
    // Nothing to wait on: the request runs to its end, and a cancel that
    // came meanwhile is seen by the caller afterwards.
    if (dup != INVALID_SOCKET) ::closesocket(dup);
    return;
  }
  impl_->s.async_wait(boost::asio::socket_base::wait_read,
                      [f = std::move(on_fire)](boost::system::error_code ec) {
                        if (!ec) f();
                      });
}
CancelWait::~CancelWait() = default;

void CancelWait::Cancel() {
  boost::system::error_code ignored;
  impl_->s.cancel(ignored);
}

}  // namespace net
