// Serves a provider to Terraform: the plug-in handshake (magic cookie,
// automatic mutual TLS, unix socket), the gRPC services, and shutdown.
// Returns the process exit status; never returns while serving.
#pragma once

#include <string>

#include "framework/schema.h"

namespace tf {

struct ServeOptions {
  ProviderFunc provider;
  // Full provider address, for the debug mode's TF_REATTACH_PROVIDERS.
  std::string address;
  bool debug = false;  // serve on its own, print TF_REATTACH_PROVIDERS
};

int Serve(const ServeOptions& opts);

}  // namespace tf
