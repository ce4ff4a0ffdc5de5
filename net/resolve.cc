/*
 * Turns a host name into TCP endpoints by driving an asynchronous c-ares query to its end on the
 * calling thread. Resolve starts the query, Wait polls the channel's sockets together with the
 * cancel handle, and c-ares reports through OnAddresses into the Lookup that Resolve holds. Each
 * call has a channel of its own; the library's initialisation is done once for the process.
 */
#include "net/resolve.h"

#include <ares.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "net/poll.h"

namespace net {

namespace {

namespace ip = boost::asio::ip;

// One c-ares channel, destroyed with its pending queries.
class Channel {
 public:
  Channel() {
    static std::once_flag once;
    std::call_once(once, [] { ares_library_init(ARES_LIB_INIT_ALL); });
    status_ = ares_init(&channel_);
  }
  ~Channel() {
    if (status_ == ARES_SUCCESS) ares_destroy(channel_);
  }
  Channel(const Channel&) = delete;
  Channel& operator=(const Channel&) = delete;
  int status() const { return status_; }
  ares_channel get() const { return channel_; }

 private:
  ares_channel channel_ = nullptr;
  int status_ = ARES_ENOTINITIALIZED;
};

struct Lookup {
  bool done = false;
  int status = ARES_SUCCESS;
  std::vector<ip::tcp::endpoint> endpoints;
};

void OnAddresses(void* arg, int status, int, ares_addrinfo* info) {
  auto* lookup = static_cast<Lookup*>(arg);
  lookup->done = true;
  lookup->status = status;
  // A failed query brings no list. Otherwise the list belongs to this callback, which has to free
  // it after copying the addresses.
  if (info == nullptr) return;
  for (ares_addrinfo_node* n = info->nodes; n != nullptr; n = n->ai_next) {
    if (n->ai_family == AF_INET) {
      const auto* sa = reinterpret_cast<const sockaddr_in*>(n->ai_addr);
      ip::address_v4::bytes_type b;
      // Both sides hold the address in network byte order, so the bytes are copied unswapped. Port
      // 0 stands in until Resolve sets the real one.
      std::memcpy(b.data(), &sa->sin_addr, b.size());
      lookup->endpoints.emplace_back(ip::address_v4(b), 0);
    } else if (n->ai_family == AF_INET6) {
      const auto* sa = reinterpret_cast<const sockaddr_in6*>(n->ai_addr);
      ip::address_v6::bytes_type b;
      std::memcpy(b.data(), &sa->sin6_addr, b.size());
      lookup->endpoints.emplace_back(ip::address_v6(b, sa->sin6_scope_id), 0);
    }
  }
  ares_freeaddrinfo(info);
}

// Drives the channel's sockets until the lookup ends or the cancel arrives.
bool Wait(const Channel& ch, const Lookup& lookup, WaitHandle cancel) {
  // The flag may be set before the first round, as c-ares can call back from within
  // ares_getaddrinfo.
  while (!lookup.done) {
    // Asked anew each round, because c-ares opens and closes sockets as it works. The cancel
    // handle takes slot 0 of fds, so the sockets start at 1.
    ares_socket_t socks[ARES_GETSOCK_MAXNUM];
    int mask = ares_getsock(ch.get(), socks, ARES_GETSOCK_MAXNUM);
    std::vector<PollFd> fds{{cancel, POLLIN, 0}};
    for (int i = 0; i < ARES_GETSOCK_MAXNUM; ++i) {
      short events = static_cast<short>((ARES_GETSOCK_READABLE(mask, i) ? POLLIN : 0) |
                                        (ARES_GETSOCK_WRITABLE(mask, i) ? POLLOUT : 0));
      if (events != 0) fds.push_back({socks[i], events, 0});
    }
    timeval tv{};
    timeval* next = ares_timeout(ch.get(), nullptr, &tv);
    // With no timeout pending, -1 blocks until a socket or the cancel handle stirs; 1 s and 500000
    // us give 1500 ms.
    int ms = next == nullptr ? -1 : static_cast<int>(next->tv_sec * 1000 + next->tv_usec / 1000);
    int n = PollSockets(fds.data(), fds.size(), ms);
    if (n < 0 && errno != EINTR) return false;
    if (fds[0].revents != 0) return false;
    if (n <= 0) {
      // A timeout or a signal, with no socket ready. The call without sockets lets c-ares retry or
      // give up expired queries; otherwise the lookup could wait forever on a lost reply.
      ares_process_fd(ch.get(), ARES_SOCKET_BAD, ARES_SOCKET_BAD);
      continue;
    }
    for (size_t i = 1; i < fds.size(); ++i) {
      // Errors and hang-ups count as readable, so that c-ares reads the socket and meets the
      // failure itself.
      const bool in = (fds[i].revents & (POLLIN | POLLERR | POLLHUP)) != 0;
      const bool out = (fds[i].revents & POLLOUT) != 0;
      ares_process_fd(ch.get(), in ? fds[i].fd : ARES_SOCKET_BAD, out ? fds[i].fd : ARES_SOCKET_BAD);
    }
  }
  return true;
}

}  // namespace

base::Result<std::vector<ip::tcp::endpoint>> Resolve(const std::string& host, uint16_t port,
                                                     WaitHandle cancel) {
  boost::system::error_code ec;
  ip::address literal = ip::make_address(host, ec);
  if (!ec) return std::vector<ip::tcp::endpoint>{{literal, port}};

  Lookup lookup;  // outlives the channel, whose end may still call back
  Channel ch;
  if (ch.status() != ARES_SUCCESS) {
    return base::Status::Error(std::string("resolver: ") + ares_strerror(ch.status()));
  }
  ares_addrinfo_hints hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // No service name: the port is set below, so nothing reads /etc/services.
  ares_getaddrinfo(ch.get(), host.c_str(), nullptr, &hints, OnAddresses, &lookup);
  if (!Wait(ch, lookup, cancel)) return base::Status::Error("request canceled");
  // Success without an IPv4 or IPv6 address is an error too, so a caller that gets a list finds at
  // least one endpoint in it.
  if (lookup.status != ARES_SUCCESS || lookup.endpoints.empty()) {
    return base::Status::Error("lookup " + host + ": " +
                               (lookup.status == ARES_SUCCESS ? "no addresses"
                                                              : ares_strerror(lookup.status)));
  }
  for (ip::tcp::endpoint& e : lookup.endpoints) e.port(port);
  return lookup.endpoints;
}

}  // namespace net
