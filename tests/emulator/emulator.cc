// The emulator's HTTP side: routing of both API versions, the credential
// check, the request log, fault injection and the control endpoints.
//
// Control endpoints (not logged):
//   GET    /_emulator/requests  the request log, oldest first: [{"method", "path",
//                               "query": {...}, "form": {...} (version 1),
//                               "body", "content_type", "peer"}]; "peer" is the
//                               client's "address:port", one per connection
//   DELETE /_emulator/requests  clears the log
//   POST   /_emulator/reset     forgets sites, log and faults; the credentials
//                               are again those it was started with
//   POST   /_emulator/credentials {"api_id", "api_key"}: the credentials accepted
//                               from now on (until the next reset)
//   POST   /_emulator/fault     {"path": regex, "method", "form": {...}, "count",
//                               "kind": "html502" | "close" | "slow" (with "ms") |
//                               "res" (with "res") | "body" (with "body", "status",
//                               "content_type")}; an array of them is taken too
//   GET    /_emulator/state     every site as stored
//   POST   /_emulator/forget    {"site_id": N}: the site disappears behind the
//                               client's back
#include "emulator.h"

#include <arpa/inet.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <regex>
#include <thread>

namespace emu {
namespace {

constexpr char kV1Prefix[] = "/api/prov/v1/";

int HexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string Unescape(const std::string& s) {
  std::string out;
  for (size_t i = 0; i < s.size(); ++i) {
    if (s[i] == '+') {
      out += ' ';
    } else if (s[i] == '%' && i + 2 < s.size() && HexValue(s[i + 1]) >= 0 &&
               HexValue(s[i + 2]) >= 0) {
      out += static_cast<char>(HexValue(s[i + 1]) * 16 + HexValue(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// application/x-www-form-urlencoded (also a query string); the last value of
// a repeated key wins.
Form DecodeForm(const std::string& text) {
  Form form;
  size_t start = 0;
  while (start <= text.size()) {
    size_t end = text.find('&', start);
    if (end == std::string::npos) end = text.size();
    std::string pair = text.substr(start, end - start);
    if (!pair.empty()) {
      size_t eq = pair.find('=');
      if (eq == std::string::npos) {
        form[Unescape(pair)] = "";
      } else {
        form[Unescape(pair.substr(0, eq))] = Unescape(pair.substr(eq + 1));
      }
    }
    start = end + 1;
  }
  return form;
}

std::string RawQuery(const std::string& target) {
  size_t q = target.find('?');
  return q == std::string::npos ? "" : target.substr(q + 1);
}

Json FormJson(const Form& form) {
  Json j = Json::object();
  for (const auto& [k, v] : form) j[k] = v;
  return j;
}

Fault ParseFault(const Json& j) {
  Fault f;
  f.method = j.value("method", "");
  f.path = j.value("path", "");
  if (!f.path.empty() && f.path[0] != '/') f.path = kV1Prefix + f.path;
  if (j.contains("form")) {
    for (const auto& [k, v] : j["form"].items()) f.form[k] = v.get<std::string>();
  }
  f.kind = j.value("kind", "");
  f.count = j.value("count", 1);
  f.ms = j.value("ms", 0);
  f.status = j.value("status", 200);
  f.res = j.value("res", Json(1));
  f.body = j.value("body", "");
  f.content_type = j.value("content_type", "application/json");
  return f;
}

bool Matches(const Fault& f, const httplib::Request& req, const Form& form) {
  if (f.count <= 0) return false;
  if (!f.method.empty() && f.method != req.method) return false;
  if (!std::regex_match(req.path, std::regex(f.path))) return false;
  for (const auto& [k, v] : f.form) {
    auto it = form.find(k);
    if (it == form.end() || it->second != v) return false;
  }
  return true;
}

// Ends the connection of this request without an answer. httplib does not
// hand out the socket, so it is found by its address pair; shutdown (not
// close) leaves the descriptor to httplib, whose write then fails.
void DropConnection(const httplib::Request& req) {
  for (int fd = 3; fd < 4096; ++fd) {
    sockaddr_in peer{}, local{};
    socklen_t plen = sizeof(peer), llen = sizeof(local);
    if (getpeername(fd, reinterpret_cast<sockaddr*>(&peer), &plen) != 0) continue;
    if (getsockname(fd, reinterpret_cast<sockaddr*>(&local), &llen) != 0) continue;
    if (peer.sin_family != AF_INET) continue;
    char addr[INET_ADDRSTRLEN] = {};
    inet_ntop(AF_INET, &peer.sin_addr, addr, sizeof(addr));
    if (ntohs(peer.sin_port) == req.remote_port && req.remote_addr == addr &&
        ntohs(local.sin_port) == req.local_port) {
      shutdown(fd, SHUT_RDWR);
      return;
    }
  }
}

// Answers the request as the fault says. Returns false for a slow answer,
// after the delay, so that the normal handler runs.
bool ApplyFault(const Fault& f, const httplib::Request& req, httplib::Response& res) {
  if (f.kind == "slow") {
    std::this_thread::sleep_for(std::chrono::milliseconds(f.ms));
    return false;
  }
  if (f.kind == "html502") {
    res.status = 502;
    res.set_content(
        "<html>\r\n<head><title>502 Bad Gateway</title></head>\r\n<body>\r\n"
        "<center><h1>502 Bad Gateway</h1></center>\r\n</body>\r\n</html>\r\n",
        "text/html");
  } else if (f.kind == "close") {
    DropConnection(req);
    res.status = 500;
  } else if (f.kind == "res") {
    Json answer = Emulator::Error(0, "Injected fault");
    answer["res"] = f.res;
    res.set_content(answer.dump(), "application/json");
  } else {  // "body"
    res.status = f.status;
    res.set_content(f.body, f.content_type.c_str());
  }
  return true;
}

bool ParseSiteId(const std::string& text, int64_t* id) {
  if (text.empty()) return false;
  size_t pos = 0;
  try {
    *id = std::stoll(text, &pos);
  } catch (...) {
    return false;
  }
  return pos == text.size();
}

}  // namespace

Json Emulator::Error(int64_t res, const std::string& message) {
  return Json{{"res", res}, {"res_message", message}, {"debug_info", {{"id-info", "999999"}}}};
}

Json Emulator::Ok() { return Json{{"res", 0}, {"res_message", "OK"}}; }

Site* Emulator::FindSite(const Form& form, Json* answer) {
  int64_t id = 0;
  auto field = form.find("site_id");
  if (field != form.end() && ParseSiteId(field->second, &id)) {
    auto it = sites.find(id);
    if (it != sites.end()) return &it->second;
  }
  *answer = Error(9413, "Unknown/unauthorized site_id");
  return nullptr;
}

void Emulator::Reset() {
  sites.clear();
  next_id = 1000;
  log_ = Json::array();
  faults_.clear();
}

void Emulator::AddRoutes(httplib::Server& server) {
  // Logs the request and takes the first fault that matches it.
  auto intake = [this](const httplib::Request& req, const Form* form, Fault* fault) {
    std::lock_guard<std::mutex> lock(mu);
    Json entry{{"method", req.method},
               {"path", req.path},
               {"query", FormJson(DecodeForm(RawQuery(req.target)))}};
    if (form) entry["form"] = FormJson(*form);
    entry["body"] = req.body;
    entry["content_type"] = req.get_header_value("Content-Type");
    entry["peer"] = req.remote_addr + ":" + std::to_string(req.remote_port);
    log_.push_back(std::move(entry));
    for (auto& f : faults_) {
      if (Matches(f, req, form ? *form : Form{})) {
        --f.count;
        *fault = f;
        return true;
      }
    }
    return false;
  };

  server.Post(R"(/api/prov/v1/(.*))",
              [this, intake](const httplib::Request& req, httplib::Response& res) {
                Form form = DecodeForm(req.body);
                Fault fault;
                if (intake(req, &form, &fault) && ApplyFault(fault, req, res)) return;
                std::string path = req.matches[1];
                Json answer;
                {
                  std::lock_guard<std::mutex> lock(mu);
                  auto handler = v1_.find(path);
                  if (form["api_id"] != api_id || form["api_key"] != api_key) {
                    answer = Error(4001, "Authentication missing or invalid");
                  } else if (handler == v1_.end()) {
                    res.status = 404;
                    answer = Error(1, "Unknown operation: " + path);
                  } else {
                    answer = handler->second(*this, form);
                  }
                }
                res.set_content(answer.dump(), "application/json");
              });

  auto v2 = [this, intake](const httplib::Request& req, httplib::Response& res) {
    Fault fault;
    if (intake(req, nullptr, &fault) && ApplyFault(fault, req, res)) return;
    Form query = DecodeForm(RawQuery(req.target));
    std::string path = req.matches[1];
    V2Reply reply{501, Error(1, "No such operation: " + req.method + " " + path).dump()};
    {
      std::lock_guard<std::mutex> lock(mu);
      if (query["api_id"] != api_id || query["api_key"] != api_key) {
        reply = {401, Error(4001, "Authentication missing or invalid").dump()};
      } else {
        for (const auto& route : v2_) {
          std::smatch m;
          if (route.method == req.method && std::regex_match(path, m, std::regex(route.regex))) {
            std::vector<std::string> captures(m.begin() + 1, m.end());
            reply = route.handler(*this, req, captures);
            break;
          }
        }
      }
    }
    res.status = reply.status;
    res.set_content(reply.body, "application/json");
  };
  const char* v2_path = R"(/api/prov/v2/(.*))";
  server.Get(v2_path, v2);
  server.Post(v2_path, v2);
  server.Put(v2_path, v2);
  server.Delete(v2_path, v2);

  auto json_reply = [](httplib::Response& res, const Json& j, int status = 200) {
    res.status = status;
    res.set_content(j.dump(), "application/json");
  };
  server.Get("/_emulator/requests",
             [this, json_reply](const httplib::Request&, httplib::Response& res) {
               std::lock_guard<std::mutex> lock(mu);
               json_reply(res, log_);
             });
  server.Delete("/_emulator/requests",
                [this, json_reply](const httplib::Request&, httplib::Response& res) {
                  std::lock_guard<std::mutex> lock(mu);
                  log_ = Json::array();
                  json_reply(res, Ok());
                });
  const std::string start_id = api_id, start_key = api_key;
  server.Post("/_emulator/reset", [this, json_reply, start_id, start_key](const httplib::Request&,
                                                                          httplib::Response& res) {
    std::lock_guard<std::mutex> lock(mu);
    Reset();
    api_id = start_id;
    api_key = start_key;
    json_reply(res, Ok());
  });
  server.Post("/_emulator/credentials",
              [this, json_reply](const httplib::Request& req, httplib::Response& res) {
                Json j = Json::parse(req.body, nullptr, false);
                if (!j.is_object() || !j["api_id"].is_string() || !j["api_key"].is_string()) {
                  json_reply(res, Error(1, "api_id and api_key (texts) are required"), 400);
                  return;
                }
                std::lock_guard<std::mutex> lock(mu);
                api_id = j["api_id"].get<std::string>();
                api_key = j["api_key"].get<std::string>();
                json_reply(res, Ok());
              });
  server.Post("/_emulator/fault",
              [this, json_reply](const httplib::Request& req, httplib::Response& res) {
                try {
                  Json j = Json::parse(req.body);
                  std::vector<Fault> parsed;
                  if (j.is_array()) {
                    for (const auto& f : j) parsed.push_back(ParseFault(f));
                  } else {
                    parsed.push_back(ParseFault(j));
                  }
                  for (const auto& f : parsed) std::regex check(f.path);  // throws when invalid
                  std::lock_guard<std::mutex> lock(mu);
                  faults_.insert(faults_.end(), parsed.begin(), parsed.end());
                  json_reply(res, Ok());
                } catch (const std::exception& e) {
                  json_reply(res, Error(1, e.what()), 400);
                }
              });
  server.Get("/_emulator/state",
             [this, json_reply](const httplib::Request&, httplib::Response& res) {
               std::lock_guard<std::mutex> lock(mu);
               Json out = Json::object();
               for (const auto& [id, site] : sites) {
                 Json rules = Json::object();
                 for (const auto& [rule_id, rule] : site.vorn_rules)
                   rules[std::to_string(rule_id)] = rule;
                 out[std::to_string(id)] = {{"status", site.status},
                                            {"data_centers", site.data_centers},
                                            {"vorn_rules", rules},
                                            {"certificate", site.certificate},
                                            {"settings", site.settings}};
               }
               json_reply(res, Json{{"sites", out}, {"next_id", next_id}});
             });
  server.Post("/_emulator/forget",
              [this, json_reply](const httplib::Request& req, httplib::Response& res) {
                Json j = Json::parse(req.body, nullptr, false);
                std::lock_guard<std::mutex> lock(mu);
                if (j.is_object() && j["site_id"].is_number_integer() &&
                    sites.erase(j["site_id"].get<int64_t>()) == 1) {
                  json_reply(res, Ok());
                } else {
                  json_reply(res, Error(9413, "Unknown/unauthorized site_id"), 404);
                }
              });
}

// Options both listeners share; `listener` receives the bound socket.
static void Configure(httplib::Server& server, socket_t* listener) {
  server.new_task_queue = [] { return new httplib::ThreadPool(32); };
  server.set_keep_alive_max_count(100000);
  // Without it an answer on a kept-alive connection waits for the client's
  // delayed ACK (some 40 ms), as no real server of the service makes it wait.
  server.set_tcp_nodelay(true);
  // httplib's default adds SO_REUSEPORT, with which a second emulator on the
  // same port would silently share the connections of the first.
  server.set_socket_options([listener](socket_t sock) {
    int yes = 1;
    setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof(yes));
    *listener = sock;  // the last socket offered is the one that got bound
  });
}

int Emulator::Run(const std::string& host, int port) {
  httplib::Server server;
  socket_t listener = INVALID_SOCKET;
  Configure(server, &listener);
  AddRoutes(server);

  // The same service over TLS as well, for a plug-in whose base URLs are
  // https ones (the control endpoints answer there too).
  std::unique_ptr<httplib::SSLServer> tls;  // serves on a thread of its own until the end
  const char* tls_port = std::getenv("EMULATOR_TLS_PORT");
  if (tls_port != nullptr && *tls_port != '\0') {
    const char* cert = std::getenv("EMULATOR_TLS_CERT");
    const char* key = std::getenv("EMULATOR_TLS_KEY");
    tls = std::make_unique<httplib::SSLServer>(cert ? cert : "", key ? key : "");
    socket_t tls_listener = INVALID_SOCKET;
    Configure(*tls, &tls_listener);
    AddRoutes(*tls);
    if (!tls->is_valid() || !tls->bind_to_port(host, std::atoi(tls_port))) {
      std::fprintf(stderr, "cannot listen with TLS on %s:%s (EMULATOR_TLS_CERT, EMULATOR_TLS_KEY)\n",
                   host.c_str(), tls_port);
      return 1;
    }
    ::listen(tls_listener, SOMAXCONN);
    std::thread([&tls] { tls->listen_after_bind(); }).detach();
  }

  if (port == 0) {
    port = server.bind_to_any_port(host);
    if (port <= 0) {
      std::fprintf(stderr, "cannot listen on %s\n", host.c_str());
      return 1;
    }
  } else if (!server.bind_to_port(host, port)) {
    std::fprintf(stderr, "cannot listen on %s:%d\n", host.c_str(), port);
    return 1;
  }
  // httplib listens with a backlog of 5: of twenty clients connecting at once
  // some would see their SYN dropped and sent again a second later. A second
  // listen() on the bound socket sets a new backlog.
  ::listen(listener, SOMAXCONN);
  std::printf("listening on %s:%d\n", host.c_str(), port);
  std::fflush(stdout);
  return server.listen_after_bind() ? 0 : 1;
}

}  // namespace emu
