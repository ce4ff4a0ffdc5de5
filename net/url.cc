/*
 * Splits an absolute URL into the pieces the HTTP client needs and rebuilds the host and port text
 * from them. ParseUrl stores an IPv6 host without brackets, and Bracketed puts them back for both
 * Authority and HostHeader. User info and fragment are not carried over.
 */
#include "net/url.h"

#include <boost/asio/ip/address.hpp>
#include <boost/url/parse.hpp>
#include <boost/url/url_view.hpp>
#include <cctype>

namespace net {

namespace {

// Only an IPv6 address has a colon in its host: "::1" gives "[::1]".
std::string Bracketed(const ParsedUrl& u) {
  return u.host.find(':') != std::string::npos ? "[" + u.host + "]" : u.host;
}

}  // namespace

std::string ParsedUrl::Authority() const { return Bracketed(*this) + ":" + std::to_string(port); }

std::string ParsedUrl::HostHeader() const {
  const uint16_t default_port = tls() ? 443 : 80;
  return port == default_port ? Bracketed(*this) : Authority();
}

base::Result<ParsedUrl> ParseUrl(const std::string& url) {
  // The view only refers to url, so each part is copied into u.
  boost::system::result<boost::urls::url_view> view = boost::urls::parse_uri(url);
  if (!view) return base::Status::Error(view.error().message());
  ParsedUrl u;
  u.scheme = AsciiLower(std::string(view->scheme()));
  if (u.scheme != "http" && u.scheme != "https") {
    return base::Status::Error("unsupported protocol scheme \"" + u.scheme + "\"");
  }
  switch (view->host_type()) {
    case boost::urls::host_type::ipv4:
    case boost::urls::host_type::ipv6:
      u.host = view->host_address();
      u.host_is_ip = true;
      break;
    case boost::urls::host_type::name:
      u.host = AsciiLower(view->host_name());
      break;
    default:
      return base::Status::Error("unsupported host");
  }
  if (u.host.empty()) return base::Status::Error("no host in request URL");
  if (!view->has_port() || view->port().empty()) {
    u.port = u.tls() ? 443 : 80;
  } else if (view->port_number() == 0) {
    return base::Status::Error("invalid port \"" + std::string(view->port()) + "\"");
  } else {
    u.port = view->port_number();
  }
  u.target = std::string(view->encoded_path());
  if (u.target.empty()) u.target = "/";
  // An empty query keeps its "?".
  if (view->has_query()) u.target += "?" + std::string(view->encoded_query());
  return u;
}

std::string WithoutQuery(const std::string& url) { return url.substr(0, url.find('?')); }

std::string AsciiLower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

}  // namespace net
