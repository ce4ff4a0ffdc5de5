#include "net/client.h"

#include <cctype>
#include <mutex>

#include "base/cancel.h"
#include "base/format.h"
#include "net/cancel_signal.h"
#include "net/connection.h"
#include "net/resolve.h"
#include "net/tls.h"

namespace net {

namespace {

// A request's cancel signal: readable once the token of the thread's cancel
// scope is cancelled, which ends its lookup, connect, write or read at once.
class InFlight {
 public:
  explicit InFlight(base::CancelToken* token)
      : token_(token), watch_(token, [this] { signal_.Fire(); }) {}
  CancelSignal& signal() { return signal_; }
  bool canceled() const { return token_ != nullptr && token_->canceled(); }

 private:
  CancelSignal signal_;
  base::CancelToken* token_;
  base::CancelWatch watch_;  // declared last: unwatched before the close
};

// "POST" -> "Post", as the transport's error texts name the method.
std::string MethodWord(const std::string& method) {
  std::string out;
  for (size_t i = 0; i < method.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(method[i]);
    out += static_cast<char>(i == 0 ? std::toupper(c) : std::tolower(c));
  }
  return out;
}

}  // namespace

struct HttpClient::Pool {
  explicit Pool(CaCandidates where) : ca(std::move(where)) {}

  const ProxyConfig proxies = ProxyConfig::FromEnvironment();
  const CaCandidates ca;
  std::mutex mu;
  std::optional<base::Result<std::shared_ptr<boost::asio::ssl::context>>> tls;  // on first use
  std::vector<std::unique_ptr<Connection>> idle;

  base::Result<std::shared_ptr<boost::asio::ssl::context>> Tls() {
    std::lock_guard<std::mutex> lock(mu);
    if (!tls) tls = MakeTlsContext(ca);
    return *tls;
  }
  // The most recently used idle connection to `key` that the server has
  // not closed; those it closed are dropped.
  std::unique_ptr<Connection> Take(const std::string& key) {
    std::lock_guard<std::mutex> lock(mu);
    for (size_t i = idle.size(); i-- > 0;) {
      if (idle[i]->key() != key) continue;
      std::unique_ptr<Connection> c = std::move(idle[i]);
      idle.erase(idle.begin() + static_cast<std::ptrdiff_t>(i));
      if (c->IdleAndUsable()) return c;
    }
    return nullptr;
  }
  void Give(std::unique_ptr<Connection> c) {
    std::lock_guard<std::mutex> lock(mu);
    idle.push_back(std::move(c));
  }
};

HttpClient::HttpClient() : HttpClient(CaCandidates::System()) {}
HttpClient::HttpClient(CaCandidates ca) : pool_(std::make_unique<Pool>(std::move(ca))) {}
HttpClient::~HttpClient() = default;

base::Result<HttpResponse> HttpClient::Do(const HttpRequest& req) {
  auto error = [&req](const std::string& cause) {
    return base::Status::Error(
        base::Format("%s %s: ", MethodWord(req.method), base::Quote(WithoutQuery(req.url))) + cause);
  };
  base::Result<ParsedUrl> target = ParseUrl(req.url);
  if (!target.ok()) return error(target.error());
  base::Result<std::optional<Proxy>> proxy = pool_->proxies.For(*target);
  if (!proxy.ok()) return error(proxy.error());
  std::shared_ptr<boost::asio::ssl::context> tls;
  if (target->tls()) {
    base::Result<std::shared_ptr<boost::asio::ssl::context>> ctx = pool_->Tls();
    if (!ctx.ok()) return error(ctx.error());
    tls = *ctx;
  }
  const ParsedUrl& peer = *proxy ? (*proxy)->url : *target;
  const std::string key = target->scheme + "://" + target->Authority() + " via " + peer.Authority();

  InFlight flight(base::CancelScope::Current());
  // A request whose work was cancelled before it began sends nothing.
  if (flight.canceled()) return error("request canceled");
  std::vector<boost::asio::ip::tcp::endpoint> endpoints;
  std::unique_ptr<Connection> conn = pool_->Take(key);
  if (!conn) {
    base::Result<std::vector<boost::asio::ip::tcp::endpoint>> found =
        Resolve(peer.host, peer.port, flight.signal().handle());
    if (!found.ok()) return error(found.error());
    endpoints = std::move(*found);
    conn = std::make_unique<Connection>(key);
  }
  Exchanged got = conn->Run(flight.signal(), endpoints, *target, *proxy, tls.get(), req);
  if (got.reusable) pool_->Give(std::move(conn));
  if (!got.answered) return error(got.error);
  // A body cut short is no answer, even when what arrived reads as one (a
  // {"res":0} that was meant to go on would pass as a success).
  if (!got.error.empty()) return error("answer cut short: " + got.error);
  return HttpResponse{got.status, std::move(got.body)};
}

}  // namespace net
