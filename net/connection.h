// One HTTP/1.1 connection of the client (plain, TLS, or TLS through a
// proxy's CONNECT tunnel) with its own I/O context. Used by one request at
// a time; the pool in client.cc hands it out and takes it back.
#pragma once

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl/context.hpp>
#include <boost/asio/ssl/stream.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "net/cancel_signal.h"
#include "net/client.h"
#include "net/proxy.h"
#include "net/url.h"

namespace net {

// What one exchange produced. `answered` once a final answer's headers
// arrived; `error` then says whether its body was cut short.
struct Exchanged {
  bool answered = false;
  long status = 0;
  std::string body;
  std::string error;  // why there is no answer, or why it was cut short
  bool reusable = false;
};

class Connection {
 public:
  explicit Connection(std::string key);
  ~Connection();
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;

  // The origin (and proxy) this connection leads to.
  const std::string& key() const { return key_; }
  bool open() const { return socket_.is_open(); }
  // False when the server closed the idle connection or sent something
  // unasked: it must not carry a request.
  bool IdleAndUsable();

  // Connects (when not open) to the first of `endpoints` that answers, sets
  // up the tunnel and TLS, then sends `req` and reads the answer. Ends at
  // once, with "request canceled", when `cancel` fires.
  Exchanged Run(CancelSignal& cancel, const std::vector<boost::asio::ip::tcp::endpoint>& endpoints,
                const ParsedUrl& target, const std::optional<Proxy>& proxy,
                boost::asio::ssl::context* tls, const HttpRequest& req);

 private:
  struct Coroutines;
  std::string key_;
  boost::asio::io_context io_{1};
  boost::asio::ip::tcp::socket socket_{io_};
  std::unique_ptr<boost::asio::ssl::stream<boost::asio::ip::tcp::socket&>> tls_;
  boost::beast::flat_buffer buffer_;
};

}  // namespace net
