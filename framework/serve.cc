#include "framework/serve.h"

#include <absl/synchronization/mutex.h>
#include <grpcpp/grpcpp.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>

#include "base/log.h"
#include "framework/grpc_provider.h"
#include "framework/listener.h"
#include "framework/plugin_handshake.h"
#include "framework/plugin_services.h"
#include "framework/plugin_socket.h"
#include "framework/runtime.h"
#include "framework/tls.h"

namespace tf {
namespace {

constexpr int kMaxMessageBytes = 256 << 20;
// Calls still running when serving ends get this long before they are
// cancelled; Terraform kills a plug-in that takes more than 2 s.
constexpr auto kShutdownGrace = std::chrono::milliseconds(500);
constexpr auto kParentPoll = std::chrono::milliseconds(200);

// The signals that end serving are blocked in every thread (this runs before
// gRPC starts any) and taken by one thread that requests the stop.
void WatchSignals(bool debug, StopSignal& stop) {
  signal(SIGPIPE, SIG_IGN);
  // Ctrl-C reaches Terraform's whole process group; Terraform then stops the
  // plug-in itself. Only a plug-in started by hand ends on it.
  // A disposition of "ignore" inherited from the parent would discard the
  // signals below before sigwait sees them (nohup's SIGHUP stays ignored).
  signal(SIGINT, debug ? SIG_DFL : SIG_IGN);
  signal(SIGTERM, SIG_DFL);
  sigset_t ends;
  sigemptyset(&ends);
  sigaddset(&ends, SIGTERM);
  sigaddset(&ends, SIGHUP);
  if (debug) sigaddset(&ends, SIGINT);
  pthread_sigmask(SIG_BLOCK, &ends, nullptr);
  std::thread([ends, &stop] {
    int sig = 0;
    sigwait(&ends, &sig);
    stop.Request();
  }).detach();
}

void WriteStdout(const std::string& text) {
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = write(STDOUT_FILENO, text.data() + done, text.size() - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

void PrintReattach(const ServeOptions& opts, const std::string& socket_path) {
  WriteStdout(
      "Provider started. To attach Terraform to it, set TF_REATTACH_PROVIDERS in the\n"
      "shell that runs Terraform:\n\n\tTF_REATTACH_PROVIDERS='" +
      ReattachJson(opts.address, static_cast<long>(getpid()), socket_path) +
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
  setenv("GRPC_VERBOSITY", "ERROR", 0);  // gRPC logs to stderr only, and little
  // gRPC locks abseil's mutexes, and the distribution's abseil is built with
  // its debug checks: each lock would update a graph of lock order.
  absl::SetMutexDeadlockDetectionMode(absl::OnDeadlockCycle::kIgnore);
  // Outlives every thread that may touch it, including after an early return.
  StopSignal& stop = *new StopSignal;
  WatchSignals(opts.debug, stop);
  const pid_t parent = getppid();

  Runtime runtime(opts.provider());
  auto dir = SocketDir::Create(SocketBaseDir());
  if (!dir.ok()) return Fail(dir.error());
  // In debug mode Terraform attaches without TLS.
  auto transport = MakeTransport(opts.debug ? nullptr : std::getenv("PLUGIN_CLIENT_CERT"));
  if (!transport.ok()) return Fail(transport.error());

  auto listen_fd = dir->Listen();
  if (!listen_fd.ok()) return Fail(listen_fd.error());
  Listener listener(*listen_fd);

  // Terraform may connect from here on; its connection waits in the socket's
  // queue while gRPC starts.
  if (opts.debug) {
    PrintReattach(opts, dir->socket_path());
  } else {
    WriteStdout(HandshakeLine(dir->socket_path(), transport->cert_der));
  }

  GrpcProvider provider(runtime, transport->peer);
  ControllerService controller(transport->peer, stop);
  StdioService stdio(transport->peer, stop);
  HealthService health(transport->peer, stop);
  grpc::ServerBuilder builder;
  listener.AddTo(builder, transport->Credentials());
  builder.SetMaxReceiveMessageSize(kMaxMessageBytes);
  builder.SetMaxSendMessageSize(kMaxMessageBytes);
  builder.RegisterService(&provider);
  builder.RegisterService(&controller);
  builder.RegisterService(&stdio);
  builder.RegisterService(&health);
  std::unique_ptr<grpc::Server> server = builder.BuildAndStart();
  if (!server) return Fail("cannot serve on " + dir->socket_path());
  listener.Start();

  while (!stop.WaitFor(kParentPoll)) {
    if (getppid() != parent) stop.Request();  // Terraform is gone
  }
  runtime.Stop();
  listener.Stop();
  server->Shutdown(std::chrono::system_clock::now() + kShutdownGrace);
  dir->Remove();
  // No static destructors: gRPC's library shutdown can wait on its own
  // threads for seconds, longer than Terraform waits for the exit.
  std::_Exit(0);
}

}  // namespace tf
