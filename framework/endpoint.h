// Where the plug-in listens, which differs per platform as in go-plugin:
// on Linux a unix socket in a private directory of its own, accepted from
// by the Listener (endpoint_posix.cc); on Windows TCP on 127.0.0.1 at the
// first free port of PLUGIN_MIN_PORT..PLUGIN_MAX_PORT, which gRPC binds
// itself (endpoint_windows.cc).
#pragma once

#include <grpcpp/server_builder.h>

#include <memory>
#include <string>

#include "base/status.h"

namespace tf {

class Endpoint {
 public:
  // Opens the platform's endpoint.
  static base::Result<std::unique_ptr<Endpoint>> Open();
  virtual ~Endpoint() = default;

  // The handshake's network ("unix" or "tcp") and address.
  virtual std::string network() const = 0;
  virtual std::string address() const = 0;
  // True when a connection made before the server starts waits for it, so
  // that the handshake line may go out before gRPC is set up.
  virtual bool queues_early() const = 0;
  // Adds the endpoint to `builder` with `creds`; call before BuildAndStart.
  virtual void AddTo(grpc::ServerBuilder& builder,
                     std::shared_ptr<grpc::ServerCredentials> creds) = 0;
  // After BuildAndStart failed: moves on to another address (on Windows the
  // next free port: another process may bind the one found first before
  // gRPC does) and returns true, or false when there is none.
  virtual bool Retry() = 0;
  // Call once the server has started; fails when it does not listen here.
  virtual base::Status Start() = 0;
  // Stops accepting; call before the server shuts down. Idempotent.
  virtual void Stop() = 0;
  // Removes what the endpoint left in the file system; call last.
  virtual void Remove() = 0;
};

}  // namespace tf
