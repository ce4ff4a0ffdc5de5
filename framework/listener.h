// POSIX: the plug-in's own listening socket, accepted from by one thread that hands
// each connection to gRPC. The socket listens before gRPC is set up, so the
// handshake line can go out first: the kernel holds a client's connection
// (and its first TLS bytes) until it is accepted.
#pragma once

#include <grpcpp/server_builder.h>

#include <atomic>
#include <memory>
#include <thread>

namespace tf {

class Listener {
 public:
  // Takes ownership of a listening descriptor.
  explicit Listener(int fd) : fd_(fd) {}
  Listener(const Listener&) = delete;
  Listener& operator=(const Listener&) = delete;
  ~Listener();

  // Asks `builder` for the hand-over of connections with `creds`; call before
  // BuildAndStart.
  void AddTo(grpc::ServerBuilder& builder, std::shared_ptr<grpc::ServerCredentials> creds);
  // Starts accepting; call once the server has started.
  void Start();
  // Stops accepting and waits for the thread; call before the server shuts
  // down, which refuses connections handed over after it. Idempotent.
  void Stop();

 private:
  void Run();

  int fd_;
  std::unique_ptr<grpc::experimental::ExternalConnectionAcceptor> acceptor_;
  std::thread thread_;
  std::atomic<bool> stopping_{false};
};

}  // namespace tf
