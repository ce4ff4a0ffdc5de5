// Test helpers for the HTTP client's TLS and proxy paths, all on loopback:
// a throw-away CA that issues a server certificate, an HTTPS server that
// answers every request, and an HTTP proxy that opens CONNECT tunnels and
// answers absolute-form requests itself. Each records what it saw.
#pragma once

#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <stdlib.h>
#include <unistd.h>

#include <atomic>
#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>
#include <fstream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace net::testing {

namespace asio = boost::asio;
using asio::ip::tcp;

using Key = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Cert = std::unique_ptr<X509, decltype(&X509_free)>;

// A CA with its key, and what it issues.
class TestCa {
 public:
  // Makes the self-signed root. The key has to exist before Issue runs, and the null issuer makes
  // Issue sign with that same key.
  explicit TestCa(const char* name) : key_(EVP_EC_gen("P-256"), EVP_PKEY_free), cert_(nullptr, X509_free) {
    cert_ = Issue(key_.get(), name, nullptr,
                  {{NID_basic_constraints, "critical,CA:TRUE"},
                   {NID_key_usage, "critical,keyCertSign,cRLSign"}});
  }
  // A server certificate for the names in `san` ("DNS:localhost,...").
  std::pair<Cert, Key> IssueServer(const char* san) const {
    // Each server certificate gets a fresh key, which is returned with it; the CA keeps neither.
    Key key(EVP_EC_gen("P-256"), EVP_PKEY_free);
    Cert cert = Issue(key.get(), "test server", this,
                      {{NID_subject_alt_name, san}, {NID_ext_key_usage, "serverAuth"}});
    return {std::move(cert), std::move(key)};
  }
  X509* cert() const { return cert_.get(); }
  std::string Pem() const {
    // The memory BIO owns the bytes that BIO_get_mem_data points to, so they are copied into the
    // string before the BIO is freed on return.
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), BIO_free);
    PEM_write_bio_X509(bio.get(), cert_.get());
    char* data = nullptr;
    long n = BIO_get_mem_data(bio.get(), &data);
    return std::string(data, static_cast<size_t>(n));
  }
  // The temporary stream closes at the end of the statement, so the file is flushed when this
  // returns.
  void WritePem(const std::string& path) const { std::ofstream(path) << Pem(); }

 private:
  // Builds and signs one certificate for `key`, which stays owned by the caller. With an issuer,
  // the name and signature come from that CA; with nullptr the certificate is its own issuer.
  Cert Issue(EVP_PKEY* key, const char* cn, const TestCa* issuer,
             std::vector<std::pair<int, const char*>> exts) const {
    // Shared by all TestCa objects in the process, so no two certificates get the same serial
    // number, even from different CAs.
    static std::atomic<long> serial{1};
    Cert x(X509_new(), X509_free);
    // The field counts from zero: 2 means X.509 version 3, the version that allows extensions.
    X509_set_version(x.get(), 2);
    ASN1_INTEGER_set(X509_get_serialNumber(x.get()), serial++);
    // Valid from one hour ago until one day from now, which tolerates a small clock difference.
    X509_gmtime_adj(X509_getm_notBefore(x.get()), -3600);
    X509_gmtime_adj(X509_getm_notAfter(x.get()), 86400);
    X509_set_pubkey(x.get(), key);
    X509_NAME* name = X509_get_subject_name(x.get());
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC,
                               reinterpret_cast<const unsigned char*>(cn), -1, -1, 0);
    // For a self-signed certificate the signer is x itself, so the subject name above must be
    // filled in before it is copied as the issuer name.
    X509* signer = issuer ? issuer->cert_.get() : x.get();
    X509_set_issuer_name(x.get(), X509_get_subject_name(signer));
    X509V3_CTX ctx;
    X509V3_set_ctx_nodb(&ctx);
    X509V3_set_ctx(&ctx, signer, x.get(), nullptr, nullptr, 0);
    for (auto [nid, value] : exts) {
      X509_EXTENSION* e = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value);
      // X509_add_ext stores a copy, so the extension made here still has to be freed.
      X509_add_ext(x.get(), e, -1);
      X509_EXTENSION_free(e);
    }
    // Signing comes last because the signature covers all the fields and extensions set above.
    X509_sign(x.get(), issuer ? issuer->key_.get() : key, EVP_sha256());
    return x;
  }

  Key key_;
  Cert cert_;
};

// Accepts connections on a free loopback port and hands each to `serve` on
// its own thread; the destructor stops accepting and joins them.
class LoopbackListener {
 public:
  // Port 0 lets the system pick a free port. The acceptor is already listening when the
  // constructor returns, so a client may connect at once, even before the thread reaches accept.
  explicit LoopbackListener(std::function<void(tcp::socket)> serve)
      : acceptor_(io_, {asio::ip::address_v4::loopback(), 0}) {
    thread_ = std::thread([this, serve] {
      for (;;) {
        tcp::socket s(io_);
        boost::system::error_code ec;
        acceptor_.accept(s, ec);
        // The connection that wakes the loop during destruction ends here and is never passed to
        // `serve`.
        if (ec || stop_) return;
        std::lock_guard<std::mutex> lock(mu_);
        served_.emplace_back(serve, std::move(s));
      }
    });
  }
  // Joining waits for each `serve` call to return, so a client that holds its connection open can
  // hold up the destructor. Clients should be closed first.
  ~LoopbackListener() {
    stop_ = true;
    tcp::socket wake(io_);
    boost::system::error_code ec;
    // The accept call blocks, and setting the flag does not wake it; this connection to the own
    // port does. The order matters: the flag must be set before the loop wakes.
    wake.connect({asio::ip::address_v4::loopback(), port()}, ec);
    thread_.join();
    // The accepting thread has ended by now, so nothing can add to the list while it is walked.
    for (std::thread& t : served_) t.join();
  }
  uint16_t port() const { return acceptor_.local_endpoint().port(); }
  asio::io_context& io() { return io_; }

 private:
  asio::io_context io_;
  tcp::acceptor acceptor_;
  std::atomic<bool> stop_{false};
  std::mutex mu_;
  std::vector<std::thread> served_;
  std::thread thread_;
};

namespace http = boost::beast::http;

// Writes one HTTP/1.1 response (11 stands for version 1.1) to a plain or TLS stream. Write errors
// are dropped, since the peer may already have closed.
inline void Answer(auto& stream, const std::string& body, bool keep_alive = false) {
  http::response<http::string_body> res{http::status::ok, 11};
  res.body() = body;
  res.keep_alive(keep_alive);
  res.prepare_payload();
  boost::system::error_code ec;
  http::write(stream, res, ec);
}

// HTTPS on loopback with a certificate from `ca` for `san`; answers
// {"res":0} on kept-alive connections and counts the requests it served and
// the connections it took.
class TlsServer {
 public:
  TlsServer(const TestCa& ca, const char* san) : ctx_(asio::ssl::context::tls_server) {
    auto [cert, key] = ca.IssueServer(san);
    // OpenSSL takes its own references to the certificate and key, so the local owners may go out
    // of scope. Both are loaded before the listener starts, as its threads use the context.
    SSL_CTX_use_certificate(ctx_.native_handle(), cert.get());
    SSL_CTX_use_PrivateKey(ctx_.native_handle(), key.get());
    listener_.emplace([this](tcp::socket s) {
      asio::ssl::stream<tcp::socket> tls(std::move(s), ctx_);
      boost::system::error_code ec;
      tls.handshake(asio::ssl::stream_base::server, ec);
      if (ec) return;
      // Counted after the handshake, so a client that refuses the certificate does not raise the
      // number. Two requests over one kept-alive connection give connections 1 and served 2.
      ++connections_;
      // Lives as long as the connection, because a read may take in bytes of the following request
      // that the next pass needs.
      boost::beast::flat_buffer buf;
      for (;;) {
        http::request<http::string_body> req;
        http::read(tls, buf, req, ec);
        if (ec) return;
        // Raised before the answer is written, so a client that has its response already finds its
        // request counted.
        ++served_;
        Answer(tls, "{\"res\":0}", true);
      }
    });
  }
  uint16_t port() const { return listener_->port(); }
  int served() const { return served_.load(); }
  int connections() const { return connections_.load(); }

 private:
  asio::ssl::context ctx_;
  std::atomic<int> served_{0}, connections_{0};
  // Declared last and so destroyed first: its destructor joins the threads that use the context
  // and counters above.
  std::optional<LoopbackListener> listener_;
};

// An HTTP proxy that wants `authorization` in Proxy-Authorization (else
// 407). CONNECT to any host:port tunnels to that port on loopback; other
// requests it answers itself with {"res":"proxied"}.
class ConnectProxy {
 public:
  struct Seen {
    std::string method, target, authorization;
  };
  explicit ConnectProxy(std::string authorization) : authorization_(std::move(authorization)) {
    listener_.emplace([this](tcp::socket s) { Serve(std::move(s)); });
  }
  uint16_t port() const { return listener_->port(); }
  std::vector<Seen> seen() {
    std::lock_guard<std::mutex> lock(mu_);
    return seen_;
  }

 private:
  // Handles one request per connection: it is refused, answered here or turned into a tunnel, and
  // the sockets close on return.
  void Serve(tcp::socket down) {
    boost::beast::flat_buffer buf;
    http::request<http::string_body> req;
    boost::system::error_code ec;
    http::read(down, buf, req, ec);
    if (ec) return;
    std::string auth(req[http::field::proxy_authorization]);
    {
      std::lock_guard<std::mutex> lock(mu_);
      // Recorded before the credentials are checked, so refused requests appear in seen() too.
      seen_.push_back({std::string(req.method_string()), std::string(req.target()), auth});
    }
    // Compares the whole header value, scheme included, so the expected text must have the form
    // "Basic ..." when the client sends Basic credentials.
    if (auth != authorization_) {
      http::response<http::empty_body> res{http::status::proxy_authentication_required, 11};
      res.set(http::field::proxy_authenticate, "Basic realm=\"test\"");
      res.keep_alive(false);
      http::write(down, res, ec);
      return;
    }
    if (req.method() != http::verb::connect) return Answer(down, "{\"res\":\"proxied\"}");
    std::string target(req.target());
    tcp::socket up(down.get_executor());
    // The host name is ignored and only the text after the last colon counts: "example.com:8443"
    // connects to port 8443 on loopback. Tests can thus use any host name without a lookup.
    up.connect({asio::ip::address_v4::loopback(),
                static_cast<uint16_t>(std::stoi(target.substr(target.rfind(':') + 1)))}, ec);
    if (ec) return;
    asio::write(down, asio::buffer(std::string("HTTP/1.1 200 Connection established\r\n\r\n")), ec);
    // From here the bytes pass through unread, so TLS runs end to end between client and target.
    // The sockets keep ownership of the descriptors.
    Relay(down.native_handle(), up.native_handle());
  }
  // Copies in both directions until either side closes or fails; then the whole tunnel ends.
  static void Relay(int a, int b) {
    char data[16384];
    for (;;) {
      pollfd fds[2] = {{a, POLLIN, 0}, {b, POLLIN, 0}};
      if (::poll(fds, 2, -1) <= 0) return;
      for (int i = 0; i < 2; ++i) {
        // Hang-up and error events also count as ready; the read that follows then returns zero or
        // less and ends the loop.
        if (fds[i].revents == 0) continue;
        ssize_t n = ::read(fds[i].fd, data, sizeof data);
        if (n <= 0) return;
        // Index 1 - i is the other end: data read from 0 goes to 1, and the reverse.
        if (::write(fds[1 - i].fd, data, static_cast<size_t>(n)) != n) return;
      }
    }
  }

  const std::string authorization_;
  std::mutex mu_;
  std::vector<Seen> seen_;
  // Declared last so that its threads are joined before the mutex and the list they use are
  // destroyed.
  std::optional<LoopbackListener> listener_;
};

// Sets (or, for nullptr, unsets) environment variables for its lifetime.
class ScopedEnv {
 public:
  // The environment belongs to the whole process, so create and destroy this while no other thread
  // reads or changes it.
  ScopedEnv(std::vector<std::pair<std::string, const char*>> vars) {
    for (auto& [name, value] : vars) {
      const char* old = getenv(name.c_str());
      // The old value is copied before setenv can invalidate the pointer. An empty optional means
      // the variable was unset, which differs from set to empty text.
      saved_.emplace_back(name, old ? std::optional<std::string>(old) : std::nullopt);
      value ? setenv(name.c_str(), value, 1) : unsetenv(name.c_str());
    }
  }
  ~ScopedEnv() {
    for (auto& [name, old] : saved_) old ? setenv(name.c_str(), old->c_str(), 1) : unsetenv(name.c_str());
  }
  // A copy would restore the saved values a second time, at the end of its own lifetime.
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

}  // namespace net::testing
