// Proxies chosen from the environment as Go's ProxyFromEnvironment chooses
// them: HTTPS_PROXY for https URLs, HTTP_PROXY for http URLs (upper case
// first, then lower case), none for localhost and loopback addresses and for
// hosts that NO_PROXY matches (a host, a domain and its subdomains, an IP
// address or CIDR range, each optionally with a port; "*" matches every
// host). Only http:// proxies are supported.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/status.h"
#include "net/url.h"

namespace net {

struct Proxy {
  ParsedUrl url;
  // "Basic ..." from the proxy URL's user information; "" when it has none.
  // Goes into the Proxy-Authorization header only, never into a text.
  std::string authorization;
};

class ProxyConfig {
 public:
  using Getenv = std::function<const char*(const char*)>;
  // Reads the environment once; the process's environment by default.
  static ProxyConfig FromEnvironment(const Getenv& getenv = nullptr);

  // The proxy for a request to `target`, nullopt for a direct connection.
  // An unusable proxy setting is an error that never quotes the setting.
  base::Result<std::optional<Proxy>> For(const ParsedUrl& target) const;

 private:
  // HTTP_PROXY and HTTPS_PROXY as parsed once; nullopt when not set.
  std::optional<base::Result<Proxy>> http_proxy_, https_proxy_;
  bool cgi_ = false;  // REQUEST_METHOD set: HTTP_PROXY may come from a client
  bool all_direct_ = false;
  std::vector<std::function<bool(const ParsedUrl&)>> no_proxy_;
};

}  // namespace net
