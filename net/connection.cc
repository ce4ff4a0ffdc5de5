/*
 * Runs one HTTP exchange as a coroutine on the connection's own io_context while the calling
 * thread blocks until it ends. Connection::Run starts it beside a wait on the cancel signal. If
 * the socket is not open, the coroutine first connects and, for https, sets up any proxy tunnel
 * and then TLS; after that it writes the request and reads the answer. The stages share the socket
 * and, for what the proxy or server sends in plain HTTP form, one read buffer. A kept connection
 * should pass IdleAndUsable before it is run again.
 */
#include "net/connection.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/connect.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http.hpp>

#include "net/poll.h"
#include "net/tls.h"

namespace net {

namespace asio = boost::asio;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;

namespace {

// Makes each operation return its error code as a value, so failures are handled in place and not
// thrown.
constexpr auto kTuple = asio::as_tuple(asio::use_awaitable);
constexpr char kNoAnswer[] = "connection closed before an answer arrived";

http::request<http::string_body> Message(const HttpRequest& req, const ParsedUrl& target,
                                         const std::optional<Proxy>& proxy) {
  http::request<http::string_body> msg;
  msg.method_string(req.method);
  const bool absolute = proxy && !target.tls();
  msg.target(absolute ? target.scheme + "://" + target.HostHeader() + target.target : target.target);
  msg.version(11);
  msg.set(http::field::host, target.HostHeader());
  for (const auto& [name, value] : req.headers) msg.insert(name, value);
  if (absolute && !proxy->authorization.empty()) {
    msg.set(http::field::proxy_authorization, proxy->authorization);
  }
  msg.body() = req.body;
  if (req.method == "POST" || !req.body.empty()) msg.content_length(req.body.size());
  return msg;
}

// Reads the answer to its end; 1xx interim answers are skipped.
template <class Stream>
asio::awaitable<Exchanged> ReadAnswer(Stream& s, boost::beast::flat_buffer& buffer) {
  Exchanged out;
  for (;;) {
    // A parser serves one message, so each interim answer needs a new one; bytes read beyond it
    // stay in `buffer`.
    http::response_parser<http::string_body> parser;
    // Beast's default limit would fail a large body; headers may take up to 1 MiB.
    parser.body_limit(boost::none);
    parser.header_limit(1 << 20);
    auto [ec, n] = co_await http::async_read(s, buffer, parser, kTuple);
    if (!parser.is_header_done()) {
      out.error = ec == http::error::end_of_stream ? kNoAnswer : "read: " + ec.message();
      co_return out;
    }
    const unsigned status = parser.get().result_int();
    if (!ec && status >= 100 && status < 200 && status != 101) continue;
    out.answered = true;
    out.status = status;
    out.body = std::move(parser.get().body());
    // Bytes left in the buffer would be taken for the start of the next answer, so they rule out
    // reuse.
    out.reusable = !ec && parser.keep_alive() && buffer.size() == 0;
    if (ec) out.error = ec.message();  // the answer was cut short
    co_return out;
  }
}

template <class Stream>
asio::awaitable<Exchanged> Exchange(Stream& s, boost::beast::flat_buffer& buffer,
                                    http::request<http::string_body> msg) {
  auto [ec, n] = co_await http::async_write(s, msg, kTuple);
  if (ec) co_return Exchanged{.error = "write: " + ec.message()};
  co_return co_await ReadAnswer(s, buffer);
}

}  // namespace

struct Connection::Coroutines {
  // Opens a CONNECT tunnel to `target` through the proxy the socket reaches.
  static asio::awaitable<std::string> Tunnel(Connection& c, const ParsedUrl& target,
                                             const Proxy& proxy) {
    http::request<http::empty_body> req{http::verb::connect, target.Authority(), 11};
    req.set(http::field::host, target.Authority());
    if (!proxy.authorization.empty()) req.set(http::field::proxy_authorization, proxy.authorization);
    auto [wec, wn] = co_await http::async_write(c.socket_, req, kTuple);
    if (wec) co_return "proxy " + proxy.url.Authority() + ": " + wec.message();
    http::response_parser<http::empty_body> parser;
    parser.skip(true);  // an answer to CONNECT has no body
    auto [ec, n] = co_await http::async_read(c.socket_, c.buffer_, parser, kTuple);
    if (ec) co_return "proxy " + proxy.url.Authority() + ": " + ec.message();
    // Bytes after the proxy's headers would belong to the TLS stream, which reads from the socket
    // and would miss them.
    if (parser.get().result_int() != 200 || c.buffer_.size() != 0) {
      co_return "proxy " + proxy.url.Authority() + " refused the tunnel: " +
          std::to_string(parser.get().result_int()) + " " + std::string(parser.get().reason());
    }
    co_return "";
  }

  static asio::awaitable<std::string> Open(Connection& c, const std::vector<tcp::endpoint>& eps,
                                           const ParsedUrl& target, const std::optional<Proxy>& proxy,
                                           asio::ssl::context* tls) {
    auto [ec, ep] = co_await asio::async_connect(c.socket_, eps, kTuple);
    if (ec) {
      co_return "connect " + (proxy ? "to proxy " + proxy->url.Authority() : target.Authority()) +
          ": " + ec.message();
    }
    c.socket_.set_option(tcp::no_delay(true));
    if (proxy && target.tls()) {
      std::string failure = co_await Tunnel(c, target, *proxy);
      if (!failure.empty()) co_return failure;
    }
    if (!target.tls()) co_return "";
    // The stream only refers to socket_, so closing that socket ends TLS traffic too.
    c.tls_ = std::make_unique<asio::ssl::stream<tcp::socket&>>(c.socket_, *tls);
    base::Status st = PrepareTlsSession(c.tls_->native_handle(), target.host, target.host_is_ip);
    if (!st.ok()) co_return st.message();
    auto [hec] = co_await c.tls_->async_handshake(asio::ssl::stream_base::client, kTuple);
    if (hec) co_return TlsFailure(c.tls_->native_handle(), hec.message());
    co_return "";
  }

  static asio::awaitable<Exchanged> Run(Connection& c, const std::vector<tcp::endpoint>& eps,
                                        const ParsedUrl& target, const std::optional<Proxy>& proxy,
                                        asio::ssl::context* tls, const HttpRequest& req) {
    // On a reused connection `eps` is empty and tls_ is still set from the first run.
    if (!c.socket_.is_open()) {
      std::string failure = co_await Open(c, eps, target, proxy, tls);
      if (!failure.empty()) co_return Exchanged{.error = failure};
    }
    http::request<http::string_body> msg = Message(req, target, proxy);
    if (c.tls_) co_return co_await Exchange(*c.tls_, c.buffer_, std::move(msg));
    co_return co_await Exchange(c.socket_, c.buffer_, std::move(msg));
  }
};

Connection::Connection(std::string key) : key_(std::move(key)) {}
Connection::~Connection() = default;

bool Connection::IdleAndUsable() {
  if (!socket_.is_open() || buffer_.size() != 0) return false;
  // Bytes OpenSSL has already decrypted are invisible to the poll below.
  if (tls_ && SSL_pending(tls_->native_handle()) > 0) return false;
  PollFd p{socket_.native_handle(), static_cast<short>(POLLIN | kPollPeerClosed), 0};
  return PollSockets(&p, 1, 0) == 0;
}

Exchanged Connection::Run(CancelSignal& signal, const std::vector<tcp::endpoint>& endpoints,
                          const ParsedUrl& target, const std::optional<Proxy>& proxy,
                          asio::ssl::context* tls, const HttpRequest& req) {
  bool canceled = false;
  // The callback runs on io_, on the same thread as the coroutine, so `canceled` needs no lock.
  // Closing the socket makes the pending operation fail, which ends the coroutine.
  CancelWait cancel(io_, signal, [&] {
    canceled = true;
    boost::system::error_code ignored;
    socket_.close(ignored);
  });
  Exchanged out;
  asio::co_spawn(io_, Coroutines::Run(*this, endpoints, target, proxy, tls, req),
                 [&](std::exception_ptr e, Exchanged result) {
                   out = e ? Exchanged{.error = "internal error"} : std::move(result);
                   // Without this the wait on the signal would stay pending and io_.run() would
                   // not return.
                   cancel.Cancel();
                 });
  // A finished run leaves the context stopped, and a second exchange would then do nothing.
  io_.restart();
  io_.run();
  // An answer that was complete before the cancel is kept; one cut short becomes a cancelled
  // request.
  if (canceled && (!out.answered || !out.error.empty())) {
    out.answered = false;
    out.error = "request canceled";
  }
  // After a late cancel `reusable` may still be true; IdleAndUsable then turns the closed socket
  // down.
  if (!out.reusable || canceled) {
    boost::system::error_code ignored;
    socket_.close(ignored);
  }
  return out;
}

}  // namespace net
