// The go-plugin start-up contract: the magic cookie and protocol versions
// Terraform passes in the environment, and the line the plug-in answers with.
#pragma once

#include <string>
#include <string_view>

namespace tf {

// The notice for someone who runs the binary by hand (three lines).
extern const char kNotAPluginHostNotice[];

// TF_PLUGIN_MAGIC_COOKIE holds exactly Terraform's cookie.
bool CookieMatches(const char* value);
// PLUGIN_PROTOCOL_VERSIONS (comma-separated) offers protocol 5.
bool OffersProtocol5(const char* versions);

// "1|5|<network>|<address>|grpc|<base64 DER without padding, or empty>\n",
// the network "unix" with a socket path or "tcp" with 127.0.0.1:PORT.
std::string HandshakeLine(const std::string& network, const std::string& address,
                          std::string_view cert_der);

// The TF_REATTACH_PROVIDERS value that attaches Terraform to the plug-in
// `provider` (its full address) serving plaintext at `network` `address`.
std::string ReattachJson(const std::string& provider, long pid, const std::string& network,
                         const std::string& address);

}  // namespace tf
