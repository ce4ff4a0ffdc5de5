// HTTP/1.1 for the API client (Boost.Beast over Asio, OpenSSL for TLS,
// c-ares for host names). One HttpClient is safe for use from several
// threads at once and reuses connections between calls, at most one per
// request in flight. Server certificates and names are verified (tls.h);
// proxies come from the environment (proxy.h); redirects are not
// followed. There is no overall time limit and no retry: a request that may
// have reached the service is never sent again, and a kept-alive connection
// that the server closed is noticed before a request is written on it.
#pragma once

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "base/status.h"

namespace net {

struct CaCandidates;  // tls.h

struct HttpRequest {
  std::string method = "POST";  // POST, GET, PUT, DELETE
  std::string url;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;  // name, value
};

struct HttpResponse {
  long status = 0;
  std::string body;  // as far as it could be read
};

class HttpClient {
 public:
  // Reads the proxy settings from the environment; the CA certificates are
  // looked for (in `ca`, the system's places by default) at the first https
  // request.
  HttpClient();
  explicit HttpClient(CaCandidates ca);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  // Sends the request and reads the answer to its end. An error means no
  // answer arrived (connection, TLS or protocol failure); its text names the
  // method and the URL without its query string, never the query itself.
  // When the calling thread is in a base::CancelScope, cancelling its token
  // ends the request at once with the transport error "request canceled",
  // and a request whose token is cancelled already sends nothing. Outside
  // any scope a request always runs to its end.
  base::Result<HttpResponse> Do(const HttpRequest& req);

 private:
  struct Pool;
  std::unique_ptr<Pool> pool_;
};

// application/x-www-form-urlencoded: pairs ordered by key in byte order,
// a blank as "+", every byte but letters, digits and -_.~ as upper-case %XX.
std::string EncodeForm(std::vector<std::pair<std::string, std::string>> fields);
// Percent-encoding of a query component or a path segment (a blank as %20).
std::string PercentEncode(const std::string& s);

}  // namespace net
