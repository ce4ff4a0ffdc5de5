// The companion services beside the provider service (health, controller
// and stdio; the broker is not offered, which clients accept), the end-of-serving
// signal they share with the serve loop, and the check that pins a caller to
// the certificate Terraform announced.
#pragma once

#include <grpcpp/grpcpp.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include "base/secret.h"
#include "base/status.h"
#include "health.grpc.pb.h"
#include "plugin.grpc.pb.h"

namespace tf {

// Set once when serving is to end (Shutdown RPC, signal, parent gone).
// Thread-safe.
class StopSignal {
 public:
  void Request();
  bool requested() const;
  // Waits up to `d`; true when the stop was requested.
  bool WaitFor(std::chrono::milliseconds d) const;

 private:
  mutable std::mutex mu_;
  mutable std::condition_variable cv_;
  bool requested_ = false;
};

// With mutual TLS, serves only the client whose certificate (DER) Terraform
// put into PLUGIN_CLIENT_CERT; TLS already verified that it owns the key.
// Without a pinned certificate (plaintext) everyone passes.
class PeerCheck {
 public:
  PeerCheck() = default;
  PeerCheck(std::string client_der, std::string client_pem)
      : client_der_(std::move(client_der)), client_pem_(std::move(client_pem)) {}
  bool Allowed(const grpc::ServerContext& ctx) const;
  static grpc::Status Refused();

 private:
  std::string client_der_;
  std::string client_pem_;  // as Terraform gave it; the usual peer text
};

// The listener's credentials and the matching caller check.
struct Transport {
  std::string cert_der;  // the server certificate; empty for plaintext
  PeerCheck peer;
  // Made on demand, since making them starts gRPC and its threads: the
  // handshake line needs only the certificate.
  std::shared_ptr<grpc::ServerCredentials> Credentials() const;

  std::string client_pem;  // as Terraform announced it; empty for plaintext
  std::string cert_pem;
  base::Secret key_pem;
};

// Mutual TLS when Terraform sent its client certificate (PEM): a fresh
// server certificate, clients required and verified against exactly that
// certificate. Null or empty: plaintext (Terraform then did not ask for TLS).
base::Result<Transport> MakeTransport(const char* client_pem);

// Answers SERVING for the plug-in ("plugin") and the server as a whole ("")
// while it serves; any other name is NOT_FOUND. A synchronous service: gRPC's
// built-in one would start a pool of threads of its own for it.
class HealthService final : public grpc::health::v1::Health::Service {
 public:
  HealthService(const PeerCheck& peer, const StopSignal& stop) : peer_(peer), stop_(stop) {}
  grpc::Status Check(grpc::ServerContext* ctx, const grpc::health::v1::HealthCheckRequest* req,
                     grpc::health::v1::HealthCheckResponse* resp) override;
  // Sends the status, then again when serving ends, until the client cancels.
  grpc::Status Watch(grpc::ServerContext* ctx, const grpc::health::v1::HealthCheckRequest* req,
                     grpc::ServerWriter<grpc::health::v1::HealthCheckResponse>* out) override;

 private:
  const PeerCheck& peer_;
  const StopSignal& stop_;
};

// Shutdown answers, then requests the stop; the serve loop ends the process.
class ControllerService final : public plugin::GRPCController::Service {
 public:
  ControllerService(const PeerCheck& peer, StopSignal& stop) : peer_(peer), stop_(stop) {}
  grpc::Status Shutdown(grpc::ServerContext* ctx, const plugin::Empty*, plugin::Empty*) override;

 private:
  const PeerCheck& peer_;
  StopSignal& stop_;
};

// Holds the stream open (nothing is forwarded: the plug-in writes its log to
// stderr itself) until the client cancels it or serving ends.
class StdioService final : public plugin::GRPCStdio::Service {
 public:
  StdioService(const PeerCheck& peer, const StopSignal& stop) : peer_(peer), stop_(stop) {}
  grpc::Status StreamStdio(grpc::ServerContext* ctx, const google::protobuf::Empty*,
                           grpc::ServerWriter<plugin::StdioData>*) override;

 private:
  const PeerCheck& peer_;
  const StopSignal& stop_;
};

}  // namespace tf
