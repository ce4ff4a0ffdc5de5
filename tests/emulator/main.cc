// tessaro_emulator: the stateful stand-in for the provisioning API that the
// end-to-end tests start on loopback.
//
//   tessaro_emulator [--host 127.0.0.1] [--port N] [--api-id ID] [--api-key KEY]
//
// Prints "listening on HOST:PORT" on stdout once it accepts connections.
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "emulator.h"

int main(int argc, char** argv) {
  // A client that hangs up early must not end the emulator.
  std::signal(SIGPIPE, SIG_IGN);
  emu::Emulator e;
  std::string host = "127.0.0.1";
  int port = 0;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (i + 1 >= argc) {
      std::fprintf(stderr, "usage: %s [--host H] [--port N] [--api-id ID] [--api-key KEY]\n",
                   argv[0]);
      return 2;
    }
    std::string value = argv[++i];
    if (arg == "--host") {
      host = value;
    } else if (arg == "--port") {
      port = std::atoi(value.c_str());
    } else if (arg == "--api-id") {
      e.api_id = value;
    } else if (arg == "--api-key") {
      e.api_key = value;
    } else {
      std::fprintf(stderr, "unknown option %s\n", arg.c_str());
      return 2;
    }
  }
  emu::RegisterAccount(e);
  emu::RegisterSites(e);
  emu::RegisterSecurityRules(e);
  emu::RegisterExceptions(e);
  emu::RegisterVornRules(e);
  emu::RegisterDataCenters(e);
  emu::RegisterCertificates(e);
  return e.Run(host, port);
}
