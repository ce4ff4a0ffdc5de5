/*
 * Turns the proxy environment variables into a decision for each request. FromEnvironment parses
 * the settings once and compiles the NO_PROXY list into predicates on a ParsedUrl; For only reads
 * that state. A setting that cannot be parsed is kept as a failed Result, so it surfaces just for
 * requests that would have used it, not for those that go direct.
 */
#include "net/proxy.h"

#include <openssl/evp.h>

#include <boost/asio/ip/address.hpp>
#include <boost/asio/ip/network_v4.hpp>
#include <boost/asio/ip/network_v6.hpp>
#include <boost/url/parse.hpp>
#include <cstdlib>

#include "base/format.h"

namespace net {

namespace {

namespace ip = boost::asio::ip;

// A NO_PROXY entry without its blanks, in lower case.
std::string Trimmed(std::string s) {
  const char* blank = " \t\r\n";
  // On an all-blank string this erase removes everything; the next one then starts at npos + 1,
  // which wraps to 0, and finds nothing left.
  s.erase(0, s.find_first_not_of(blank));
  s.erase(s.find_last_not_of(blank) + 1);
  return AsciiLower(std::move(s));
}

std::optional<ip::address> AsAddress(const std::string& s) {
  boost::system::error_code ec;
  ip::address a = ip::make_address(s, ec);
  if (ec) return std::nullopt;
  return a;
}

bool InNetwork(const ip::address& a, const std::string& cidr) {
  boost::system::error_code ec;
  if (a.is_v4()) {
    ip::network_v4 net = ip::make_network_v4(cidr, ec);
    return !ec && ip::network_v4(a.to_v4(), 32).is_subnet_of(net);
  }
  ip::network_v6 net = ip::make_network_v6(cidr, ec);
  return !ec && ip::network_v6(a.to_v6(), 128).is_subnet_of(net);
}

bool IsCidr(const std::string& s) {
  boost::system::error_code ec4, ec6;
  (void)ip::make_network_v4(s, ec4);
  (void)ip::make_network_v6(s, ec6);
  return !ec4 || !ec6;
}

// One NO_PROXY entry as a test on the target URL.
std::function<bool(const ParsedUrl&)> Matcher(const std::string& entry) {
  if (IsCidr(entry)) {
    return [entry](const ParsedUrl& u) {
      std::optional<ip::address> a = AsAddress(u.host);
      return a && InNetwork(*a, entry);
    };
  }
  std::string host = entry, port;
  // A port is split off only at a sole colon or after a closing bracket: example.com:443 gives
  // example.com and 443, [2001:db8::1]:8443 gives 2001:db8::1 and 8443, while a bare 2001:db8::1
  // stays whole. The entry must not be empty, because front() reads it; FromEnvironment skips
  // empty ones.
  size_t colon = entry.rfind(':');
  if (entry.front() == '[' && entry.find("]:") != std::string::npos) {
    host = entry.substr(1, entry.find("]:") - 1);
    port = entry.substr(entry.find("]:") + 2);
  } else if (colon != std::string::npos && entry.find(':') == colon) {
    host = entry.substr(0, colon);
    port = entry.substr(colon + 1);
  }
  auto port_ok = [port](const ParsedUrl& u) { return port.empty() || port == std::to_string(u.port); };
  if (std::optional<ip::address> a = AsAddress(host)) {
    return [a, port_ok](const ParsedUrl& u) {
      std::optional<ip::address> b = AsAddress(u.host);
      return b && *a == *b && port_ok(u);
    };
  }
  if (host.empty()) return nullptr;
  // *.example.com becomes .example.com, which matches subdomains only; a plain example.com also
  // matches itself. The dot that starts the suffix keeps badexample.com out.
  if (host.rfind("*.", 0) == 0) host.erase(0, 1);
  const bool match_host = host.front() != '.';
  const std::string suffix = match_host ? "." + host : host;
  return [suffix, match_host, port_ok](const ParsedUrl& u) {
    bool hit = (u.host.size() >= suffix.size() &&
                u.host.compare(u.host.size() - suffix.size(), suffix.size(), suffix) == 0) ||
               (match_host && u.host == suffix.substr(1));
    return hit && port_ok(u);
  };
}

std::string FirstSet(const ProxyConfig::Getenv& getenv, const char* upper, const char* lower) {
  for (const char* name : {upper, lower}) {
    const char* v = getenv(name);
    if (v != nullptr && *v != '\0') return v;
  }
  return "";
}

std::string Base64(const std::string& s) {
  // EVP_EncodeBlock also writes a NUL that its return value does not count, hence the extra byte:
  // 9 input bytes need 12 characters plus 1, and the resize drops the last.
  std::string out(4 * ((s.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(s.data()), static_cast<int>(s.size()));
  out.resize(static_cast<size_t>(n));
  return out;
}

// A setting without a scheme ("host:3128") is read as an http:// URL.
base::Result<Proxy> ParseProxy(const std::string& setting) {
  std::string text = setting.find("://") == std::string::npos ? "http://" + setting : setting;
  // The view points into text, which must therefore outlive it.
  boost::system::result<boost::urls::url_view> view = boost::urls::parse_uri(text);
  if (!view) return base::Status::Error("invalid proxy address");
  if (view->scheme() != "http") {
    return base::Status::Error("proxy scheme \"" + std::string(view->scheme()) + "\" not supported");
  }
  base::Result<ParsedUrl> url = ParseUrl(text);
  if (!url.ok()) return base::Status::Error("invalid proxy address");
  Proxy p{*url, ""};
  // user() and password() return percent-decoded text, so p%40ss goes into the header value as
  // p@ss.
  if (view->has_userinfo()) p.authorization = "Basic " + Base64(view->user() + ":" + view->password());
  return p;
}

}  // namespace

ProxyConfig ProxyConfig::FromEnvironment(const Getenv& getenv_fn) {
  Getenv getenv = getenv_fn ? getenv_fn : [](const char* name) { return std::getenv(name); };
  ProxyConfig c;
  auto setting = [&](const char* upper, const char* lower) -> std::optional<base::Result<Proxy>> {
    std::string value = FirstSet(getenv, upper, lower);
    if (value.empty()) return std::nullopt;
    return ParseProxy(value);
  };
  c.http_proxy_ = setting("HTTP_PROXY", "http_proxy");
  c.https_proxy_ = setting("HTTPS_PROXY", "https_proxy");
  const char* method = getenv("REQUEST_METHOD");
  c.cgi_ = method != nullptr && *method != '\0';
  for (const std::string& piece : base::Split(FirstSet(getenv, "NO_PROXY", "no_proxy"), ",")) {
    std::string entry = Trimmed(piece);
    if (entry == "*") c.all_direct_ = true;
    // Once "*" is seen later entries are skipped; matchers already stored no longer count, since
    // For tests all_direct_ before them.
    if (entry.empty() || c.all_direct_) continue;
    if (auto m = Matcher(entry)) c.no_proxy_.push_back(std::move(m));
  }
  return c;
}

base::Result<std::optional<Proxy>> ProxyConfig::For(const ParsedUrl& target) const {
  const std::optional<base::Result<Proxy>>& setting = target.tls() ? https_proxy_ : http_proxy_;
  if (!setting || all_direct_ || target.host == "localhost") return std::optional<Proxy>();
  if (std::optional<ip::address> a = AsAddress(target.host); a && a->is_loopback()) {
    return std::optional<Proxy>();
  }
  for (const auto& m : no_proxy_) {
    if (m(target)) return std::optional<Proxy>();
  }
  // Tested after the direct cases, so under CGI a request to an exempt host still goes through,
  // and before the parse error, which it hides.
  if (!target.tls() && cgi_) {
    return base::Status::Error("refusing to use HTTP_PROXY with unsafe CGI environment");
  }
  if (!setting->ok()) return setting->status();
  return std::optional<Proxy>(**setting);
}

}  // namespace net
