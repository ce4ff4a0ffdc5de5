/*
 * Serves the plug-in over a unix socket by pairing a socket directory with a Listener. Open
 * creates the directory, listens in it and hands both to the endpoint. From then on AddTo, Start
 * and Stop go to the Listener, while address and Remove go to the directory.
 */
#include <memory>

#include "framework/endpoint.h"
#include "framework/listener.h"
#include "framework/plugin_socket.h"

namespace tf {
namespace {

class UnixEndpoint : public Endpoint {
 public:
  UnixEndpoint(SocketDir dir, int fd) : dir_(std::move(dir)), listener_(fd) {}
  std::string network() const override { return "unix"; }
  std::string address() const override { return dir_.socket_path(); }
  // The kernel holds a client's connection (and its first TLS bytes) in the
  // socket's queue until the Listener accepts it.
  bool queues_early() const override { return true; }
  void AddTo(grpc::ServerBuilder& builder,
             std::shared_ptr<grpc::ServerCredentials> creds) override {
    listener_.AddTo(builder, std::move(creds));
  }
  // The socket is already listening when the endpoint is built, so there is no other address to
  // try.
  bool Retry() override { return false; }
  base::Status Start() override {
    listener_.Start();
    return base::OkStatus();
  }
  void Stop() override { listener_.Stop(); }
  void Remove() override { dir_.Remove(); }

 private:
  // Declared before listener_, so it is destroyed after it.
  SocketDir dir_;
  Listener listener_;
};

}  // namespace

base::Result<std::unique_ptr<Endpoint>> Endpoint::Open() {
  auto dir = SocketDir::Create(SocketBaseDir());
  if (!dir.ok()) return dir.status();
  auto fd = dir->Listen();
  if (!fd.ok()) return fd.status();
  return std::unique_ptr<Endpoint>(std::make_unique<UnixEndpoint>(std::move(*dir), *fd));
}

}  // namespace tf
