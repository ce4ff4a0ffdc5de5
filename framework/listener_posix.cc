#include "framework/listener.h"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "base/log.h"

namespace tf {

Listener::~Listener() {
  Stop();
  if (fd_ >= 0) close(fd_);
}

void Listener::AddTo(grpc::ServerBuilder& builder,
                     std::shared_ptr<grpc::ServerCredentials> creds) {
  acceptor_ = builder.experimental().AddExternalConnectionAcceptor(
      grpc::ServerBuilder::experimental_type::ExternalConnectionType::FROM_FD, std::move(creds));
}

void Listener::Start() { thread_ = std::thread([this] { Run(); }); }

void Listener::Stop() {
  if (stopping_.exchange(true)) return;
  // Wakes a blocked accept on Linux; the descriptor stays open until the
  // thread is gone, so its number cannot be reused meanwhile.
  shutdown(fd_, SHUT_RDWR);
  if (thread_.joinable()) thread_.join();
}

void Listener::Run() {
  while (!stopping_.load()) {
    int conn = accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
    if (conn < 0) {
      if (stopping_.load()) return;
      if (errno == EINTR || errno == ECONNABORTED) continue;
      if (errno == EMFILE || errno == ENFILE || errno == ENOBUFS || errno == ENOMEM) {
        // Out of descriptors or memory: the connection waits in the queue.
        base::Logf("[WARN] cannot accept a connection: %s", std::strerror(errno));
        poll(nullptr, 0, 100);
        continue;
      }
      base::Logf("[ERROR] accepting connections failed: %s", std::strerror(errno));
      return;
    }
    grpc::experimental::ExternalConnectionAcceptor::NewConnectionParameters p;
    p.listener_fd = fd_;
    p.fd = conn;  // gRPC owns it from here
    acceptor_->HandleNewConnection(&p);
  }
}

}  // namespace tf
