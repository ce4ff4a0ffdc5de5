/*
 * Implements the small gRPC services beside the main one, with the credentials and caller check
 * they rely on. Each handler asks PeerCheck first and returns UNAUTHENTICATED on a refusal. The
 * handlers share one StopSignal: Shutdown sets it, health answers depend on it, and open streams
 * end on it. The services keep references to the signal and the check, so both must outlive them.
 */
#include "framework/plugin_services.h"

#include <grpcpp/security/auth_context.h>

#include "framework/tls.h"

namespace tf {

void StopSignal::Request() {
  {
    // The flag changes under the lock, so a waiter cannot miss it between testing the flag and
    // going to sleep. Notifying after the unlock spares the woken threads a wait for the mutex.
    std::lock_guard<std::mutex> lock(mu_);
    requested_ = true;
  }
  cv_.notify_all();
}

bool StopSignal::requested() const {
  std::lock_guard<std::mutex> lock(mu_);
  return requested_;
}

bool StopSignal::WaitFor(std::chrono::milliseconds d) const {
  std::unique_lock<std::mutex> lock(mu_);
  // The predicate makes this return at once when the stop came earlier, and ignores spurious
  // wake-ups; a timeout gives false.
  return cv_.wait_for(lock, d, [this] { return requested_; });
}

bool PeerCheck::Allowed(const grpc::ServerContext& ctx) const {
  if (client_der_.empty()) return true;
  auto auth = ctx.auth_context();
  // Once a certificate is pinned, a missing context or peer certificate means refusal.
  if (!auth) return false;
  auto certs = auth->FindPropertyValues(GRPC_X509_PEM_CERT_PROPERTY_NAME);
  if (certs.empty()) return false;
  std::string_view pem(certs.front().data(), certs.front().size());
  // The TLS layer hands over the same PEM text Terraform gave: compare that
  // first and parse only when it differs, since parsing costs more than the
  // rest of a plan.
  if (pem == client_pem_) return true;
  auto der = CertificateDer(pem);
  // DER is compared because the same certificate can be written as differing PEM text. Text that
  // does not parse is refused.
  return der.ok() && *der == client_der_;
}

grpc::Status PeerCheck::Refused() {
  return grpc::Status(grpc::StatusCode::UNAUTHENTICATED, "client certificate not accepted");
}

base::Result<Transport> MakeTransport(const char* client_pem) {
  // The default Transport has an empty client_pem and an empty PeerCheck, so plaintext credentials
  // and the pass-everyone check go together.
  if (client_pem == nullptr || *client_pem == '\0') return Transport{};
  auto client_der = CertificateDer(client_pem);
  if (!client_der.ok()) return base::Status::Error("PLUGIN_CLIENT_CERT holds no PEM certificate");
  auto cert = GenerateServerCertificate();
  if (!cert.ok()) return cert.status();
  return Transport{cert->cert_der, PeerCheck(std::move(*client_der), client_pem), client_pem,
                   std::move(cert->cert_pem), std::move(cert->key_pem)};
}

std::shared_ptr<grpc::ServerCredentials> Transport::Credentials() const {
  if (client_pem.empty()) return grpc::InsecureServerCredentials();
  grpc::SslServerCredentialsOptions options(
      GRPC_SSL_REQUEST_AND_REQUIRE_CLIENT_CERTIFICATE_AND_VERIFY);
  // The announced certificate is the sole trust root, so the TLS handshake already rejects clients
  // that do not chain to it.
  options.pem_root_certs = client_pem;
  options.pem_key_cert_pairs.push_back({key_pem.Reveal(), cert_pem});
  return grpc::SslServerCredentials(options);
}

namespace {

using grpc::health::v1::HealthCheckResponse;

// Holds a streaming call open until its client cancels it or serving ends;
// true when the client is still there.
bool HoldOpen(grpc::ServerContext* ctx, const StopSignal& stop) {
  // A stop wakes the wait immediately, but a cancellation does not, so it is noticed only at the
  // next 200 ms turn.
  while (!ctx->IsCancelled() && !stop.WaitFor(std::chrono::milliseconds(200))) {
  }
  return !ctx->IsCancelled();
}

bool Known(const std::string& service) { return service.empty() || service == "plugin"; }

HealthCheckResponse::ServingStatus StatusOf(const std::string& service, const StopSignal& stop) {
  if (!Known(service)) return HealthCheckResponse::SERVICE_UNKNOWN;
  return stop.requested() ? HealthCheckResponse::NOT_SERVING : HealthCheckResponse::SERVING;
}

}  // namespace

grpc::Status HealthService::Check(grpc::ServerContext* ctx,
                                  const grpc::health::v1::HealthCheckRequest* req,
                                  HealthCheckResponse* resp) {
  if (!peer_.Allowed(*ctx)) return PeerCheck::Refused();
  if (!Known(req->service())) return grpc::Status(grpc::StatusCode::NOT_FOUND, "unknown service");
  resp->set_status(StatusOf(req->service(), stop_));
  return grpc::Status::OK;
}

grpc::Status HealthService::Watch(grpc::ServerContext* ctx,
                                  const grpc::health::v1::HealthCheckRequest* req,
                                  grpc::ServerWriter<HealthCheckResponse>* out) {
  if (!peer_.Allowed(*ctx)) return PeerCheck::Refused();
  HealthCheckResponse resp;
  // Unlike Check, an unknown name is no error here: the client gets SERVICE_UNKNOWN and the stream
  // stays open.
  resp.set_status(StatusOf(req->service(), stop_));
  if (!out->Write(resp)) return grpc::Status::OK;
  // The closing NOT_SERVING goes only to a client that is still there and asked for a known
  // service.
  if (HoldOpen(ctx, stop_) && Known(req->service())) {
    resp.set_status(HealthCheckResponse::NOT_SERVING);
    out->Write(resp);
  }
  return grpc::Status::OK;
}

grpc::Status ControllerService::Shutdown(grpc::ServerContext* ctx, const plugin::Empty*,
                                         plugin::Empty*) {
  if (!peer_.Allowed(*ctx)) return PeerCheck::Refused();
  stop_.Request();
  return grpc::Status::OK;
}

grpc::Status StdioService::StreamStdio(grpc::ServerContext* ctx, const google::protobuf::Empty*,
                                       grpc::ServerWriter<plugin::StdioData>*) {
  if (!peer_.Allowed(*ctx)) return PeerCheck::Refused();
  // The result is ignored, as nothing is left to send in either case.
  HoldOpen(ctx, stop_);
  return grpc::Status::OK;
}

}  // namespace tf
