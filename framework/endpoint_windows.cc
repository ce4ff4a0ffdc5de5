#include <winsock2.h>
#include <ws2tcpip.h>

#include <cstdlib>
#include <memory>

#include "base/format.h"
#include "framework/endpoint.h"

namespace tf {
namespace {

// go-plugin's defaults, which Terraform never changes.
constexpr int64_t kMinPort = 10000;
constexpr int64_t kMaxPort = 25000;

int64_t PortFromEnv(const char* name, int64_t fallback) {
  const char* v = std::getenv(name);
  int64_t n = 0;
  if (v == nullptr || !base::ParseInt64(v, &n) || n < 1 || n > 65535) return fallback;
  return n;
}

// Whether 127.0.0.1:port can be bound now. Exclusive use, so that a port
// another process holds with SO_REUSEADDR does not count as free.
bool PortFree(int port) {
  SOCKET s = ::socket(AF_INET, SOCK_STREAM, IPPROTO_TCP);
  if (s == INVALID_SOCKET) return false;
  BOOL on = TRUE;
  setsockopt(s, SOL_SOCKET, SO_EXCLUSIVEADDRUSE, reinterpret_cast<const char*>(&on), sizeof on);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(static_cast<u_short>(port));
  bool ok = ::bind(s, reinterpret_cast<const sockaddr*>(&addr), sizeof addr) == 0;
  ::closesocket(s);
  return ok;
}

// The first port of [from, to] that is free now, or 0.
int FirstFree(int64_t from, int64_t to) {
  for (int64_t port = from; port <= to; ++port) {
    if (PortFree(static_cast<int>(port))) return static_cast<int>(port);
  }
  return 0;
}

// gRPC on Windows takes no listening socket from outside, so the port is
// found here and bound by gRPC; another process (a second plug-in that
// Terraform starts at the same time) may take it in between, and then the
// server is built again on the next free port.
class TcpEndpoint : public Endpoint {
 public:
  TcpEndpoint(int port, int64_t max) : port_(port), max_(max) {}
  std::string network() const override { return "tcp"; }
  std::string address() const override { return "127.0.0.1:" + std::to_string(port_); }
  bool queues_early() const override { return false; }
  void AddTo(grpc::ServerBuilder& builder,
             std::shared_ptr<grpc::ServerCredentials> creds) override {
    builder.AddListeningPort(address(), std::move(creds), &bound_);
  }
  bool Retry() override {
    int next = FirstFree(port_ + 1, max_);
    if (next == 0) return false;
    port_ = next;
    bound_ = 0;
    return true;
  }
  base::Status Start() override {
    if (bound_ != port_) return base::Status::Error("cannot listen on " + address());
    return base::OkStatus();
  }
  // The server closes its own listening socket when it shuts down.
  void Stop() override {}
  void Remove() override {}

 private:
  int port_;
  int64_t max_;
  int bound_ = 0;
};

}  // namespace

base::Result<std::unique_ptr<Endpoint>> Endpoint::Open() {
  static const bool started = [] {
    WSADATA data;
    return WSAStartup(MAKEWORD(2, 2), &data) == 0;
  }();
  if (!started) return base::Status::Error("cannot start Windows sockets");
  const int64_t lo = PortFromEnv("PLUGIN_MIN_PORT", kMinPort);
  const int64_t hi = PortFromEnv("PLUGIN_MAX_PORT", kMaxPort);
  if (int port = FirstFree(lo, hi); port != 0) {
    return std::unique_ptr<Endpoint>(std::make_unique<TcpEndpoint>(port, hi));
  }
  return base::Status::Error(
      base::Format("no free port on 127.0.0.1 between %d and %d", static_cast<int>(lo),
                   static_cast<int>(hi)));
}

}  // namespace tf
