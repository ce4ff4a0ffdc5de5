#include "framework/serve.h"

#include <absl/synchronization/mutex.h>
#include <grpcpp/grpcpp.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

#include "base/log.h"
#include "framework/endpoint.h"
#include "framework/grpc_provider.h"
#include "framework/plugin_handshake.h"
#include "framework/plugin_services.h"
#include "framework/process.h"
#include "framework/runtime.h"
#include "framework/tls.h"

namespace tf {
namespace {

constexpr int kMaxMessageBytes = 256 << 20;
// Calls still running when serving ends get this long before they are
// cancelled; Terraform kills a plug-in that takes more than 2 s.
constexpr auto kShutdownGrace = std::chrono::milliseconds(500);
constexpr auto kParentPoll = std::chrono::milliseconds(200);

void PrintReattach(const ServeOptions& opts, const Endpoint& at) {
  WriteStdout(
      "Provider started. To attach Terraform to it, set TF_REATTACH_PROVIDERS in the\n"
      "shell that runs Terraform:\n\n\tTF_REATTACH_PROVIDERS='" +
      ReattachJson(opts.address, ProcessId(), at.network(), at.address()) +
      "'\n\nStop the provider with Ctrl-C.\n");
}

int Fail(const std::string& message) {
  base::Logf("[ERROR] %s", message);
  return 1;
}

// Terraform's start-up environment; a plug-in started any other way
// explains itself on stderr. Returns false when it must not serve.
bool HostStartedUs() {
  if (!CookieMatches(std::getenv("TF_PLUGIN_MAGIC_COOKIE"))) {
    std::fputs(kNotAPluginHostNotice, stderr);
    return false;
  }
  if (!OffersProtocol5(std::getenv("PLUGIN_PROTOCOL_VERSIONS"))) {
    Fail(
        "This plugin speaks plugin protocol 5 only, which the host does not offer "
        "(PLUGIN_PROTOCOL_VERSIONS).");
    return false;
  }
  return true;
}

}  // namespace

int Serve(const ServeOptions& opts) {
  if (!opts.debug && !HostStartedUs()) return 1;
  SetEnvDefault("GRPC_VERBOSITY", "ERROR");  // gRPC logs to stderr only, and little
  // gRPC locks abseil's mutexes, and the distribution's abseil is built with
  // its debug checks: each lock would update a graph of lock order.
  absl::SetMutexDeadlockDetectionMode(absl::OnDeadlockCycle::kIgnore);
  // Outlives every thread that may touch it, including after an early return.
  StopSignal& stop = *new StopSignal;
  WatchSignals(opts.debug, stop);
  const ParentWatch parent;

  Runtime runtime(opts.provider());
  auto endpoint = Endpoint::Open();
  if (!endpoint.ok()) return Fail(endpoint.error());
  Endpoint& at = **endpoint;
  // In debug mode Terraform attaches without TLS.
  auto transport = MakeTransport(opts.debug ? nullptr : std::getenv("PLUGIN_CLIENT_CERT"));
  if (!transport.ok()) return Fail(transport.error());
  auto announce = [&] {
    if (opts.debug) {
      PrintReattach(opts, at);
    } else {
      WriteStdout(HandshakeLine(at.network(), at.address(), transport->cert_der));
    }
  };

  // Where connections wait for the server, Terraform may connect from here
  // on while gRPC starts.
  if (at.queues_early()) announce();

  GrpcProvider provider(runtime, transport->peer);
  ControllerService controller(transport->peer, stop);
  StdioService stdio(transport->peer, stop);
  HealthService health(transport->peer, stop);
  std::unique_ptr<grpc::Server> server;
  do {
    grpc::ServerBuilder builder;
    at.AddTo(builder, transport->Credentials());
    builder.SetMaxReceiveMessageSize(kMaxMessageBytes);
    builder.SetMaxSendMessageSize(kMaxMessageBytes);
    builder.RegisterService(&provider);
    builder.RegisterService(&controller);
    builder.RegisterService(&stdio);
    builder.RegisterService(&health);
    server = builder.BuildAndStart();
  } while (!server && at.Retry());
  if (!server) return Fail("cannot serve on " + at.address());
  if (auto s = at.Start(); !s.ok()) return Fail(s.message());
  if (!at.queues_early()) announce();

  while (!stop.WaitFor(kParentPoll)) {
    if (parent.gone()) stop.Request();  // Terraform is gone
  }
  runtime.Stop();
  at.Stop();
  server->Shutdown(std::chrono::system_clock::now() + kShutdownGrace);
  at.Remove();
  // No static destructors: gRPC's library shutdown can wait on its own
  // threads for seconds, longer than Terraform waits for the exit.
  ExitNow(0);
}

}  // namespace tf
