// The base URLs of the end-to-end build of the plug-in: the emulator on
// loopback. Its port is the one the build names, unless the process has
// EMULATOR_PORT in its environment: the suite runs in shards, each against
// an emulator of its own, and Terraform (like the driver) hands its whole
// environment on to the plug-in. Only this test build reads it.
#include <cstdlib>
#include <string>

#include "tessaro/api/config.h"

#ifndef TESSARO_E2E_PORT
#error "TESSARO_E2E_PORT must be defined by the build"
#endif

namespace tessaro {
namespace {

std::string EmulatorBase() {
  const char* port = std::getenv("EMULATOR_PORT");
  std::string p = port != nullptr ? port : "";
  if (p.empty() || p.size() > 5 || p.find_first_not_of("0123456789") != std::string::npos) {
    p = TESSARO_E2E_PORT;
  }
  return "http://127.0.0.1:" + p + "/api/prov/";
}

}  // namespace

const std::string& DefaultBaseURL() {
  static const std::string kURL = EmulatorBase() + "v1";
  return kURL;
}

const std::string& DefaultVornRuleBaseURL() {
  static const std::string kURL = EmulatorBase() + "v2";
  return kURL;
}

}  // namespace tessaro
