/*
 * Drives HttpClient::Do over real loopback sockets and checks the answers, the exact error texts
 * and how connections are reused. Servers that misbehave are scripted byte by byte on raw sockets,
 * one server holds its requests until told to answer, and the ordinary cases go to a recording
 * test server. Server code runs on its own threads, so the tests order events by joining those
 * threads or by waiting on a promise or a condition variable. The last test covers the two
 * encoding functions and needs no server.
 */
#include "net/client.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "base/cancel.h"
#include "testing/test_server.h"

namespace net {
namespace {

using tessaro::testing::TestServer;

// Accepts one connection on loopback and plays `script` on it, for answers
// that a well-behaved server never gives.
class RawServer {
 public:
  // Listening starts before the thread does, so the port is known and a client may connect at
  // once: its connection waits in the backlog until accept takes it.
  explicit RawServer(std::function<void(int fd)> script) {
    listen_fd_ = Listen(&port_);
    thread_ = std::thread([this, script] {
      int fd = accept(listen_fd_, nullptr, nullptr);
      if (fd < 0) return;
      script(fd);
      close(fd);
    });
  }
  // The join comes before the close because the thread still uses the listening socket in accept.
  // That accept has no timeout, so a test that makes a RawServer must also connect to it, or the
  // destructor waits forever.
  ~RawServer() {
    thread_.join();
    close(listen_fd_);
  }
  std::string url() const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/api/prov/v1/account";
  }

  // A listening socket on a free loopback port.
  static int Listen(int* port) {
    int fd = socket(AF_INET, SOCK_STREAM, 0);
    // The port is left at 0, so bind picks a free one, which getsockname reads back below.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(fd, 4);
    socklen_t len = sizeof addr;
    getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
    *port = ntohs(addr.sin_port);
    return fd;
  }

  // Reads up to the end of the request's headers (the tests send small bodies).
  static void ReadRequest(int fd) {
    std::string got;
    char buf[4096];
    // The search covers all bytes gathered so far, since the blank line may be split between two
    // reads. Body bytes that come in the same read are dropped with the rest.
    while (got.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) return;
      got.append(buf, static_cast<size_t>(n));
    }
  }
  // After shutdown(SHUT_WR): waits until the peer has acknowledged the end
  // of the stream, so that it sees the connection closed from then on.
  static void AwaitFinAcknowledged(int fd) {
    // At most 2000 rounds of 1 ms, so a peer that never acknowledges holds the test up for some
    // two seconds and not for good.
    for (int i = 0; i < 2000; ++i) {
      tcp_info info{};
      socklen_t len = sizeof info;
      if (getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &len) != 0) return;
      // In FIN_WAIT1 the end of the stream is sent but not yet acknowledged; any other state ends
      // the wait.
      if (info.tcpi_state != TCP_FIN_WAIT1) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  static void Write(int fd, const std::string& s) {
    ssize_t ignored = write(fd, s.data(), s.size());
    (void)ignored;
  }

 private:
  int listen_fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

HttpRequest Post(const std::string& url) {
  HttpRequest req;
  req.url = url;
  req.body = "a=1";
  return req;
}

// Posts to a server that reads the request, writes `sent` and closes;
// `url` receives the URL posted to.
base::Result<HttpResponse> PostToScripted(const std::string& sent, std::string* url = nullptr) {
  // The script may capture by reference: the server's destructor joins its thread before this
  // function returns, while `sent` is still alive.
  RawServer server([&](int fd) {
    RawServer::ReadRequest(fd);
    RawServer::Write(fd, sent);
  });
  if (url != nullptr) *url = server.url();
  HttpClient client;
  return client.Do(Post(server.url()));
}

TEST(HttpClientTest, AnswersOfAnySizeChunkedOrWithALength) {
  const std::string big(3 << 20, 'x');
  std::string chunked = "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n";
  for (size_t at = 0; at < big.size(); at += 100000) {
    std::string part = big.substr(at, 100000);
    char size[16];
    std::snprintf(size, sizeof size, "%zx\r\n", part.size());
    chunked += size + part + "\r\n";
  }
  // The chunk of size 0 ends the body; without it the answer would count as cut short.
  chunked += "0\r\n\r\n";
  // The three ways an answer can mark its end. In the last there is neither a length nor chunks,
  // so the server's close is the regular end of the body and not an error.
  struct Case {
    const char* name;
    std::string sent;
  } cases[] = {
      {"chunked", chunked},
      {"with a length", "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(big.size()) +
                            "\r\n\r\n" + big},
      {"until the end of the stream", "HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n" + big},
  };
  for (const Case& c : cases) {
    base::Result<HttpResponse> resp = PostToScripted(c.sent);
    ASSERT_TRUE(resp.ok()) << c.name << ": " << resp.error();
    EXPECT_EQ(resp->body.size(), big.size()) << c.name;
    // Comparing to a bool keeps a failure from printing both 3 MiB strings.
    EXPECT_EQ(resp->body == big, true) << c.name;
  }
}

// The first three cases end before the headers do, so there is no status to report. The last two
// have a status and a body of 9 readable bytes, and must fail all the same because the promised
// length or the closing chunk is missing.
TEST(HttpClientTest, NoCompleteAnswerIsATransportError) {
  struct Case {
    const char* name;
    const char* sent;  // what the server writes before it closes
  } cases[] = {
      {"nothing", ""},
      {"half a status line", "HTTP/1.1 20"},
      {"headers cut short", "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n"},
      // What arrived reads as a whole answer of success; the rest never came.
      {"body cut short", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"res\":0}"},
      {"chunks cut short", "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n9\r\n{\"res\":0}\r\n"},
  };
  for (const Case& c : cases) {
    std::string url;
    base::Result<HttpResponse> resp = PostToScripted(c.sent, &url);
    ASSERT_FALSE(resp.ok()) << c.name;
    // Searching backwards from position 0 can match only there, so this tests how the text starts.
    EXPECT_EQ(resp.error().rfind("Post \"" + url + "\": ", 0), 0u) << resp.error();
  }
}

// A kept-alive connection that dies before the answer must not make the
// client send the post a second time on a fresh connection: the first may
// have been carried out already.
TEST(HttpClientTest, PostIsNotSentAgainWhenAReusedConnectionDies) {
  std::atomic<int> later_connections{0};
  int port = 0;
  int listen_fd = RawServer::Listen(&port);
  std::string url = "http://127.0.0.1:" + std::to_string(port) + "/api/prov/v1/x";
  std::thread server([&] {
    int fd = accept(listen_fd, nullptr, nullptr);
    RawServer::ReadRequest(fd);
    RawServer::Write(fd, "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\n{\"res\":0}");
    RawServer::ReadRequest(fd);  // the second post arrives on the same connection...
    close(fd);                   // ...and the connection dies without an answer
    // A client that sends it again connects anew; answer such a copy at once.
    timeval wait{2, 0};
    // The receive timeout also applies to accept, so the thread ends after two seconds when no
    // further connection comes, which is the outcome the test wants.
    setsockopt(listen_fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
    int again = accept(listen_fd, nullptr, nullptr);
    if (again >= 0) {
      ++later_connections;
      RawServer::ReadRequest(again);
      RawServer::Write(again, "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\n{\"res\":0}");
      close(again);
    }
  });
  HttpClient client;
  // The complete answer with a length leaves the connection in the client's pool, so the next post
  // goes out on it and reaches the second ReadRequest above.
  ASSERT_TRUE(client.Do(Post(url)).ok());
  base::Result<HttpResponse> second = client.Do(Post(url));
  // Only after the join is the count final: until then a repeated post could still arrive.
  server.join();
  close(listen_fd);
  ASSERT_FALSE(second.ok());
  // The text is kNoAnswer in connection.cc, so the two have to change together.
  EXPECT_EQ(second.error(), "Post \"" + url + "\": connection closed before an answer arrived");
  EXPECT_EQ(later_connections.load(), 0);
}

// A server closes a kept-alive connection after a while without requests.
// The client finds it closed before it sends and connects anew: no resend,
// nothing to refuse.
TEST(HttpClientTest, ConnectionClosedWhileIdleIsReplaced) {
  int port = 0;
  int listen_fd = RawServer::Listen(&port);
  timeval wait{2, 0};  // a client that never comes back fails the test, not hangs it
  setsockopt(listen_fd, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
  std::string url = "http://127.0.0.1:" + std::to_string(port) + "/api/prov/v1/x";
  std::promise<void> closed;
  std::thread server([&] {
    for (int i = 0; i < 2; ++i) {
      int fd = accept(listen_fd, nullptr, nullptr);
      if (fd < 0) {
        // Without this a failed first accept would leave the test waiting on the promise forever.
        if (i == 0) closed.set_value();
        break;
      }
      RawServer::ReadRequest(fd);
      RawServer::Write(fd, "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\n{\"res\":0}");
      if (i == 0) {
        // Closed once the client's side has acknowledged the end of the stream.
        shutdown(fd, SHUT_WR);
        // The first answer promises keep-alive, so the client has pooled the connection and learns
        // of the close only from the end of the stream.
        RawServer::AwaitFinAcknowledged(fd);
        closed.set_value();
      }
      close(fd);
    }
  });
  HttpClient client;
  base::Result<HttpResponse> first = client.Do(Post(url));
  // The second post must not start earlier: while the end of the stream is still on its way, the
  // idle check would find the connection usable and the post would be lost on it.
  closed.get_future().wait();
  base::Result<HttpResponse> second = client.Do(Post(url));
  server.join();
  close(listen_fd);
  ASSERT_TRUE(first.ok()) << first.error();
  ASSERT_TRUE(second.ok()) << second.error();
  EXPECT_EQ(second->body, "{\"res\":0}");
}

// An IPv6 literal: the bracketed URL, the address connected to and the
// Host header the server gets.
TEST(HttpClientTest, ReachesAnIPv6Address) {
  int listen_fd = socket(AF_INET6, SOCK_STREAM, 0);
  sockaddr_in6 addr{};
  addr.sin6_family = AF_INET6;
  addr.sin6_addr = in6addr_loopback;
  // Binding fails where the machine has no IPv6 loopback address, and the test is then skipped and
  // not failed.
  if (bind(listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    close(listen_fd);
    GTEST_SKIP() << "no IPv6 loopback here";
  }
  listen(listen_fd, 1);
  socklen_t len = sizeof addr;
  getsockname(listen_fd, reinterpret_cast<sockaddr*>(&addr), &len);
  const std::string authority = "[::1]:" + std::to_string(ntohs(addr.sin6_port));
  // Written by the server's thread and read here only after the join, so it needs no lock.
  std::string got;
  std::thread server([&] {
    int fd = accept(listen_fd, nullptr, nullptr);
    char buf[4096];
    while (got.find("\r\n\r\n") == std::string::npos) {
      ssize_t n = read(fd, buf, sizeof buf);
      if (n <= 0) break;
      got.append(buf, static_cast<size_t>(n));
    }
    RawServer::Write(fd, "HTTP/1.1 200 OK\r\nContent-Length: 9\r\n\r\n{\"res\":0}");
    close(fd);
  });
  HttpClient client;
  base::Result<HttpResponse> resp = client.Do({"GET", "http://" + authority + "/v6?x=1", "", {}});
  server.join();
  close(listen_fd);
  ASSERT_TRUE(resp.ok()) << resp.error();
  // Without a proxy the request line carries just the path and the query, not the scheme and the
  // authority.
  EXPECT_EQ(got.substr(0, got.find("\r\n")), "GET /v6?x=1 HTTP/1.1");
  // The line break in front ties the match to the start of a header line; brackets and port must
  // both be there.
  EXPECT_NE(got.find("\r\nHost: " + authority + "\r\n"), std::string::npos) << got;
}

TEST(HttpClientTest, TransportErrorNamesMethodAndURLWithoutTheQuery) {
  int port = tessaro::testing::UnusedLoopbackPort();
  std::string url = "http://127.0.0.1:" + std::to_string(port) + "/api/prov/v2/sites/7/rules";
  HttpRequest req;
  req.method = "GET";
  req.url = url + "?api_id=ID9&api_key=SECRET9";
  HttpClient client;
  base::Result<HttpResponse> resp = client.Do(req);
  ASSERT_FALSE(resp.ok());
  EXPECT_EQ(resp.error().rfind("Get \"" + url + "\": ", 0), 0u) << resp.error();
  // The 8 characters are those around the URL in the prefix: "Get", a blank, two quotes, a colon
  // and a blank. Anything longer means a cause was added.
  EXPECT_GT(resp.error().size(), url.size() + 8);  // the transport's own text follows
  EXPECT_EQ(resp.error().find("SECRET9"), std::string::npos);
  EXPECT_EQ(resp.error().find("ID9"), std::string::npos);
}

// Holds every request until released, then answers {"res":0}.
class HeldServer {
 public:
  // A shared future, because several handler threads wait on it at the same time. It is made from
  // release_, which therefore has to be declared first.
  HeldServer() : released_(release_.get_future().share()) {
    server_.Post(".*", [this](const httplib::Request&, httplib::Response& res) {
      {
        std::lock_guard<std::mutex> lock(mu_);
        ++arrived_;
      }
      cv_.notify_all();
      // The wait is outside the lock; holding mu_ here would keep the other handlers from being
      // counted and AwaitArrivals from returning.
      released_.wait();
      res.set_content("{\"res\":0}", "application/json");
    });
    // Bound here and not on the thread, so that url() has the port as soon as the constructor
    // returns.
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
  }
  ~HeldServer() {
    // Handlers still waiting have to be let go first, or the server could not finish its requests
    // and the join would hang.
    Release();
    server_.stop();
    thread_.join();
  }
  std::string url() const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/api/prov/v1/sites/add";
  }
  void AwaitArrivals(int n) {
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait(lock, [&] { return arrived_ >= n; });
  }
  void Release() {
    // Setting a promise twice throws, and a test that releases by hand is followed by the
    // destructor doing it again.
    std::call_once(once_, [this] { release_.set_value(); });
  }

 private:
  std::promise<void> release_;
  std::shared_future<void> released_;
  std::once_flag once_;
  std::mutex mu_;
  std::condition_variable cv_;
  int arrived_ = 0;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

TEST(HttpClientTest, CancelEndsOnlyTheRequestsOfItsToken) {
  HeldServer held;
  HttpClient client;
  auto token = std::make_shared<base::CancelToken>();
  auto other = std::make_shared<base::CancelToken>();
  auto send = [&](std::shared_ptr<base::CancelToken> t) {
    return std::async(std::launch::async, [&client, &held, t] {
      // The scope applies to the thread it is made on, so it is set up inside the task that sends.
      // A null token makes no scope at all.
      std::optional<base::CancelScope> scope;
      if (t) scope.emplace(t);
      return client.Do(Post(held.url()));
    });
  };
  auto canceled = send(token);
  auto of_other = send(other);
  auto without = send(nullptr);
  // All three have to be in flight before the cancel; otherwise the first might be refused before
  // it sends, which is a different path.
  held.AwaitArrivals(3);
  token->Cancel();
  // Nothing has been released yet, so a result within the five seconds can come only from the
  // cancel.
  ASSERT_EQ(canceled.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  base::Result<HttpResponse> got = canceled.get();
  ASSERT_FALSE(got.ok());
  EXPECT_EQ(got.error(), "Post \"" + held.url() + "\": request canceled");

  held.Release();
  for (auto* f : {&of_other, &without}) {
    base::Result<HttpResponse> answered = f->get();
    ASSERT_TRUE(answered.ok()) << answered.error();
    EXPECT_EQ(answered->body, "{\"res\":0}");
  }
}

TEST(HttpClientTest, RequestOfCanceledWorkSendsNothing) {
  TestServer server;
  HttpClient client;
  // The pool finds connections by scheme and authority, not by path, so both URLs below could go
  // out on this one.
  ASSERT_TRUE(client.Do(Post(server.base() + "/first")).ok());  // a kept-alive connection
  auto token = std::make_shared<base::CancelToken>();
  token->Cancel();
  base::CancelScope scope(token);
  for (const std::string& url : {server.base() + "/first", server.base() + "/second"}) {
    base::Result<HttpResponse> got = client.Do(Post(url));
    ASSERT_FALSE(got.ok());
    EXPECT_EQ(got.error(), "Post \"" + url + "\": request canceled");
  }
  // Only the post made before the cancel was recorded.
  EXPECT_EQ(server.requests().size(), 1u);
}

TEST(HttpClientTest, MethodsBodiesAndHeadersArrive) {
  TestServer server;
  HttpClient client;
  struct Case {
    const char* method;
    const char* body;
    const char* content_type;  // none: none is sent
  } cases[] = {{"POST", "", "text/x-test"},
               {"POST", "x=1", "text/x-test"},
               {"PUT", "{\"a\":1}", "text/x-test"},
               {"PUT", "{}", nullptr},
               {"DELETE", "", nullptr},
               {"GET", "", nullptr}};
  // An empty POST is sent with a Content-Length of 0, an empty DELETE or GET with none; each has
  // to arrive with its method, path, query and body unchanged.
  for (const Case& c : cases) {
    HttpRequest req{c.method, server.base() + "/p?q=1", c.body, {}};
    if (c.content_type) req.headers = {{"Content-Type", c.content_type}};
    base::Result<HttpResponse> resp = client.Do(req);
    ASSERT_TRUE(resp.ok()) << resp.error();
    EXPECT_EQ(resp->body, "{\"res\":0}");
    tessaro::testing::Recorded r = server.requests().back();
    EXPECT_EQ(r.method, c.method);
    EXPECT_EQ(r.path, "/p");
    EXPECT_EQ(r.query, "q=1");
    EXPECT_EQ(r.body, c.body);
    EXPECT_EQ(r.content_type, c.content_type ? c.content_type : "");
  }
}

TEST(HttpClientTest, ReusesConnectionsAcrossCallsAndThreads) {
  TestServer server;
  HttpClient client;
  for (int i = 0; i < 3; ++i) ASSERT_TRUE(client.Do(Post(server.base() + "/seq")).ok());
  std::vector<tessaro::testing::Recorded> seq = server.requests();
  // The client's port identifies the TCP connection, so equal ports on the first and third request
  // mean it was reused.
  EXPECT_EQ(seq[0].headers.find("REMOTE_PORT")->second, seq[2].headers.find("REMOTE_PORT")->second);

  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  for (int t = 0; t < 8; ++t) {
    threads.emplace_back([&] {
      for (int i = 0; i < 10; ++i) {
        if (!client.Do(Post(server.base() + "/par")).ok()) ++failures;
      }
    });
  }
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  std::set<std::string> ports;
  for (const tessaro::testing::Recorded& r : server.requests()) {
    ports.insert(r.headers.find("REMOTE_PORT")->second);
  }
  // A connection is opened only when no idle one fits, and each of the 8 threads holds one at a
  // time. The connection left over from the sequential calls is idle by then and counts among the
  // 8.
  EXPECT_LE(ports.size(), 8u);  // at most one connection per concurrent caller
}

TEST(EncodeFormTest, Encodings) {
  // In byte order "B" (0x42) comes before "a" (0x61), and "a" before the longer "a_b". Bytes are
  // encoded singly, so a two-byte UTF-8 letter becomes two %XX groups.
  struct Case {
    std::vector<std::pair<std::string, std::string>> fields;
    std::string want;
  } cases[] = {
      {{}, ""},
      {{{"b", "2"}, {"a", "1"}, {"B", "3"}, {"a_b", ""}}, "B=3&a=1&a_b=&b=2"},
      {{{"value", "a b&c=d+e"}}, "value=a+b%26c%3Dd%2Be"},
      {{{"k", "-_.~/:?#%"}}, "k=-_.~%2F%3A%3F%23%25"},
      {{{"k", "\xc3\xa9\x7f\n"}}, "k=%C3%A9%7F%0A"},
      {{{"a key", " "}}, "a+key=+"},
  };
  for (const Case& c : cases) EXPECT_EQ(EncodeForm(c.fields), c.want);
  EXPECT_EQ(PercentEncode("a b/\xc3\xa9"), "a%20b%2F%C3%A9");
}

}  // namespace
}  // namespace net
