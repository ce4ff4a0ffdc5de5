/*
 * Judges the start-up values a plug-in gets from its environment and builds the text it gives
 * back. The functions share no state: two test their input and read a null pointer as an unset
 * variable, while two format output, one as a pipe-separated line and one as JSON.
 */
#include "framework/plugin_handshake.h"

#include <cstring>
#include <nlohmann/json.hpp>

#include "base/format.h"
#include "framework/tls.h"

namespace tf {
namespace {
constexpr char kMagicCookie[] = "d602bf8f470bc67ca7faa0386276bbdd4330efaf76d1a219cb4d6991ca9872b2";
}  // namespace

const char kNotAPluginHostNotice[] =
    "This binary is a plugin. It is not meant to be executed directly.\n"
    "Please run the program that consumes this plugin; that program\n"
    "loads the plugin automatically.\n";

bool CookieMatches(const char* value) {
  return value != nullptr && std::strcmp(value, kMagicCookie) == 0;
}

bool OffersProtocol5(const char* versions) {
  if (versions == nullptr) return false;
  // Whole entries are compared, so "4,5,6" matches while "55" does not.
  for (const std::string& v : base::Split(versions, ",")) {
    if (base::TrimSpace(v) == "5") return true;
  }
  return false;
}

std::string HandshakeLine(const std::string& network, const std::string& address,
                          std::string_view cert_der) {
  // An empty certificate still leaves its separator, so the line keeps six fields.
  return "1|5|" + network + "|" + address + "|grpc|" + Base64NoPadding(cert_der) + "\n";
}

std::string ReattachJson(const std::string& provider, long pid, const std::string& network,
                         const std::string& address) {
  nlohmann::ordered_json entry = {
      {"Protocol", "grpc"},
      {"ProtocolVersion", 5},
      {"Pid", pid},
      {"Test", true},
      {"Addr", {{"Network", network}, {"String", address}}},
  };
  // The doubled braces make an object with one key, the provider.
  return nlohmann::ordered_json{{provider, entry}}.dump();
}

}  // namespace tf
