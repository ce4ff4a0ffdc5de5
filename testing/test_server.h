// Test helper: a real HTTP server on loopback that records each request and
// answers with what the test scripted. Used by the client and resource tests.
#pragma once

#include <arpa/inet.h>
#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "tessaro/api/client.h"
#include "tessaro/api/config.h"

namespace tessaro::testing {

struct Recorded {
  std::string method;
  std::string path;    // without the query
  std::string query;   // raw query string as sent ("" when none)
  std::string body;
  std::string content_type;
  httplib::Headers headers;
};

struct Scripted {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
};

class TestServer {
 public:
  TestServer() {
    server_.set_keep_alive_max_count(1000);
    server_.set_tcp_nodelay(true);  // answers arrive at once, not after a delayed ACK
    auto handler = [this](const httplib::Request& req, httplib::Response& res) {
      Scripted reply;
      {
        std::lock_guard<std::mutex> lock(mu_);
        Recorded r{req.method, req.path, RawQuery(req.target), req.body,
                   req.get_header_value("Content-Type"), req.headers};
        requests_.push_back(r);
        if (!queue_.empty()) {
          reply = queue_.front();
          queue_.pop_front();
        } else if (fallback_) {
          reply = fallback_(r);
        } else {
          reply = Scripted{200, "{\"res\":0}"};
        }
      }
      res.status = reply.status;
      res.set_content(reply.body, reply.content_type.c_str());
    };
    server_.Post(".*", handler);
    server_.Get(".*", handler);
    server_.Put(".*", handler);
    server_.Delete(".*", handler);
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  ~TestServer() {
    server_.stop();
    thread_.join();
  }

  int port() const { return port_; }
  std::string base() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // Answers, in order; once used up, the fallback (or {"res":0}).
  void Reply(std::string body, int status = 200) {
    std::lock_guard<std::mutex> lock(mu_);
    queue_.push_back(Scripted{status, std::move(body)});
  }
  void Fallback(std::function<Scripted(const Recorded&)> f) {
    std::lock_guard<std::mutex> lock(mu_);
    fallback_ = std::move(f);
  }
  std::vector<Recorded> requests() const {
    std::lock_guard<std::mutex> lock(mu_);
    return requests_;
  }

  // A Config whose base URLs point here ("/api/prov/v1", "/api/prov/v2").
  Config MakeConfig(std::string api_id = "id1", std::string api_key = "key1") const {
    return Config{base::Secret(std::move(api_id)), base::Secret(std::move(api_key)),
                  base() + "/api/prov/v1", base() + "/api/prov/v2"};
  }
  std::shared_ptr<Client> MakeClient(std::string api_id = "id1",
                                     std::string api_key = "key1") const {
    return NewClient(MakeConfig(std::move(api_id), std::move(api_key)));
  }

 private:
  static std::string RawQuery(const std::string& target) {
    auto q = target.find('?');
    return q == std::string::npos ? "" : target.substr(q + 1);
  }
  mutable std::mutex mu_;
  std::deque<Scripted> queue_;
  std::function<Scripted(const Recorded&)> fallback_;
  std::vector<Recorded> requests_;
  httplib::Server server_;
  int port_ = 0;
  std::thread thread_;
};

// A loopback port that nothing listens on (bound once without listening,
// then released), for tests of requests that get no answer.
inline int UnusedLoopbackPort() {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  ::bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  ::close(fd);
  return ntohs(addr.sin_port);
}

}  // namespace tessaro::testing
