/*
 * Checks the proxy choice at two levels. The table test feeds invented environments to ProxyConfig
 * and compares the chosen authority or the error text, with no network involved. The second test
 * sends requests through HttpClient under real environment variables, with a local CONNECT proxy
 * and TLS server, and inspects both the result and what the proxy recorded.
 */
#include "net/proxy.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <string>

#include "net/client.h"
#include "net/tls.h"
#include "testing/tls_test_server.h"

namespace net {
namespace {

using testing::ConnectProxy;
using testing::ScopedEnv;
using testing::TestCa;
using testing::TlsServer;

TEST(ProxyConfigTest, ChoosesAsGoDoes) {
  struct Case {
    std::map<std::string, std::string> env;
    const char* url;
    const char* want;  // proxy authority, "" for direct, else "error: ..."
  } cases[] = {
      {{{"HTTPS_PROXY", "http://p:1"}}, "https://api.example.com/x", "p:1"},
      {{{"https_proxy", "p:2"}}, "https://api.example.com/x", "p:2"},
      {{{"HTTPS_PROXY", "http://p:1"}, {"https_proxy", "http://q:2"}}, "https://a.example/", "p:1"},
      {{{"HTTPS_PROXY", "http://p:1"}}, "http://api.example.com/x", ""},
      {{{"HTTP_PROXY", "http://p:3"}}, "http://api.example.com/x", "p:3"},
      {{{"HTTP_PROXY", "http://p:3"}}, "https://api.example.com/x", ""},
      {{{"HTTP_PROXY", "p"}}, "http://api.example.com/x", "p:80"},
      {{{"HTTPS_PROXY", "http://p:1"}}, "https://localhost:8443/", ""},
      {{{"HTTPS_PROXY", "http://p:1"}}, "https://127.0.0.9/", ""},
      {{{"HTTPS_PROXY", "http://p:1"}}, "https://[::1]/", ""},
      {{{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "*"}}, "https://api.example.com/", ""},
      {{{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "example.com"}}, "https://example.com/", ""},
      {{{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "example.com"}}, "https://a.example.com/", ""},
      {{{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "example.com"}}, "https://badexample.com/", "p:1"},
      {{{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", ".example.com"}}, "https://example.com/", "p:1"},
      {{{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "*.example.com"}}, "https://b.example.com/", ""},
      {{{"HTTPS_PROXY", "http://p:1"}, {"no_proxy", " Other.test , EXAMPLE.com:443"}},
       "https://api.example.com/", ""},
      {{{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "example.com:8443"}}, "https://api.example.com/", "p:1"},
      {{{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "10.0.0.0/8"}}, "https://10.1.2.3/", ""},
      {{{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "10.0.0.0/8"}}, "https://11.1.2.3/", "p:1"},
      {{{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "192.0.2.1:443,2001:db8::1"}}, "https://192.0.2.1/", ""},
      {{{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "2001:db8::1"}}, "https://[2001:db8::1]/", ""},
      {{{"HTTPS_PROXY", "http://p:1"}, {"NO_PROXY", "[2001:db8::1]:8443"}}, "https://[2001:db8::1]/", "p:1"},
      {{{"HTTP_PROXY", "http://p:3"}, {"REQUEST_METHOD", "GET"}}, "http://api.example.com/",
       "error: refusing to use HTTP_PROXY with unsafe CGI environment"},
      {{{"HTTPS_PROXY", "socks5://u:secret@p:1"}}, "https://api.example.com/",
       "error: proxy scheme \"socks5\" not supported"},
  };
  for (const Case& c : cases) {
    // Answers from the row's map alone, with nullptr for a missing name as std::getenv does, so
    // the variables of the process running the test have no effect.
    ProxyConfig config = ProxyConfig::FromEnvironment([&](const char* name) -> const char* {
      auto it = c.env.find(name);
      return it == c.env.end() ? nullptr : it->second.c_str();
    });
    base::Result<ParsedUrl> target = ParseUrl(c.url);
    ASSERT_TRUE(target.ok()) << c.url;
    base::Result<std::optional<Proxy>> got = config.For(*target);
    // Folds the three outcomes into one string: an error with its prefix, a proxy as host:port
    // (the setting p gives p:80), or "" for a direct connection.
    std::string text = !got.ok() ? "error: " + got.error() : *got ? (*got)->url.Authority() : "";
    EXPECT_EQ(text, c.want) << c.url << " with " << c.env.begin()->second;
  }
}

// The proxy tunnels any CONNECT to the loopback port named, so a request for
// a name that does not resolve arrives at the local server when, and only
// when, the proxy is used (loopback targets never go through a proxy).
TEST(HttpProxyTest, TunnelsAbsoluteFormAndAuthentication) {
  TestCa ca("proxy test CA");
  // The certificate carries the invented name, so the https row passes only if the client checks
  // against that name and not the proxy's loopback address.
  TlsServer server(ca, "DNS:api.tessaro.invalid");
  // The path of a PEM file, given to SSL_CERT_FILE below; MakeTlsContext uses that file in place
  // of its own list and the system's store.
  const std::string dir = std::filesystem::temp_directory_path() / "tessaro-proxy-ca.pem";
  ca.WritePem(dir);
  const std::string basic = "Basic dXNlcjpwQHNz";  // user:p@ss
  ConnectProxy proxy(basic);
  const std::string at = "@127.0.0.1:" + std::to_string(proxy.port());
  const std::string https_url = "https://api.tessaro.invalid:" + std::to_string(server.port()) + "/x";
  // Plain http reaches the proxy in absolute form, so the row expects it to see this whole URL,
  // query included.
  const std::string http_url = "http://api.tessaro.invalid:81/v1/x?api_key=SECRET";
  struct Case {
    const char* name;
    const char* variable;
    std::string setting;
    const char* no_proxy;
    std::string url;
    std::string seen_target;  // "" when the proxy must see nothing
    std::string want;         // the body, or "error: " and the text after the URL
  } cases[] = {
      {"https through a tunnel", "HTTPS_PROXY", "http://user:p%40ss" + at, nullptr, https_url,
       "api.tessaro.invalid:" + std::to_string(server.port()), "{\"res\":0}"},
      {"lower case, absolute form", "http_proxy", "http://user:p%40ss" + at, nullptr, http_url,
       http_url, "{\"res\":\"proxied\"}"},
      {"wrong password", "HTTPS_PROXY", "http://user:wrong-pw" + at, nullptr, https_url,
       "api.tessaro.invalid:" + std::to_string(server.port()),
       "error: proxy 127.0.0.1:" + std::to_string(proxy.port()) +
           " refused the tunnel: 407 Proxy Authentication Required"},
      {"NO_PROXY bypass", "HTTPS_PROXY", "http://user:p%40ss" + at, "tessaro.invalid", https_url, "",
       "error: lookup api.tessaro.invalid: "},
  };
  for (const Case& c : cases) {
    // Set before the client exists and held until the iteration ends, so both the constructor and
    // Do run under this row's variables.
    ScopedEnv env({{c.variable, c.setting.c_str()},
                   {"NO_PROXY", c.no_proxy},
                   {"SSL_CERT_FILE", dir.c_str()},
                   {"HOSTALIASES", nullptr}});
    // All rows share one proxy whose record keeps growing, so later checks count from here.
    const size_t before = proxy.seen().size();
    HttpClient client;
    base::Result<HttpResponse> resp = client.Do({"POST", c.url, "a=1", {}});
    std::string got = resp.ok() ? resp->body : "error: " + resp.error();
    const std::string prefix = "error: Post \"" + WithoutQuery(c.url) + "\": ";
    // Cuts the method and URL, so that an error such as Post "<url>": lookup ... becomes error:
    // lookup ... and want needs to name just the cause.
    if (got.rfind(prefix, 0) == 0) got = "error: " + got.substr(prefix.size());
    // Only the beginning is compared: the bypass row's want stops after the host name, because the
    // resolver's reason that follows can differ between machines.
    EXPECT_EQ(got.substr(0, c.want.size()), c.want) << c.name;
    // A refused tunnel must not carry the password of the setting into the error text, neither as
    // written nor in the form of the literal below.
    EXPECT_EQ(got.find("wrong-pw"), std::string::npos) << c.name;
    EXPECT_EQ(got.find("dXNlcjp3cm9uZy1wdw"), std::string::npos) << c.name;
    std::vector<ConnectProxy::Seen> seen = proxy.seen();
    // In the bypass row the client looks the name up itself, so the proxy's count must not move
    // and there is no new record to inspect.
    if (c.seen_target.empty()) {
      EXPECT_EQ(seen.size(), before) << c.name;
      continue;
    }
    // One record for each request, so a refused tunnel must not be tried again. An ASSERT, because
    // back() needs a non-empty vector.
    ASSERT_EQ(seen.size(), before + 1) << c.name;
    EXPECT_EQ(seen.back().target, c.seen_target) << c.name;
    EXPECT_EQ(seen.back().method, c.url == https_url ? "CONNECT" : "POST") << c.name;
    // Both sides are true when the setting holds p%40ss, which has to arrive decoded, and both are
    // false for the wrong password.
    EXPECT_EQ(seen.back().authorization == basic, c.setting.find("p%40ss") != std::string::npos)
        << c.name;
  }
  std::filesystem::remove(dir);
}

}  // namespace
}  // namespace net
