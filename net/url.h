// The parts of an http or https URL that the HTTP client needs.
#pragma once

#include <cstdint>
#include <string>

#include "base/status.h"

namespace net {

struct ParsedUrl {
  std::string scheme;  // "http" or "https", lower case
  std::string host;    // lower case, IPv6 without brackets
  uint16_t port = 0;   // the scheme's default when the URL names none
  std::string target;  // path and query, "/" when the path is empty
  bool host_is_ip = false;

  // "host:port" as a CONNECT target or a Host header wants it ([v6]:port).
  std::string Authority() const;
  // The Host header: the authority without the scheme's default port.
  std::string HostHeader() const;
  bool tls() const { return scheme == "https"; }
};

// Parses an absolute http or https URL. The error never quotes the URL.
base::Result<ParsedUrl> ParseUrl(const std::string& url);

std::string WithoutQuery(const std::string& url);

// ASCII letters in lower case (host names, schemes, NO_PROXY entries).
std::string AsciiLower(std::string s);

}  // namespace net
