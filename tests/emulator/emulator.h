// A stateful stand-in for the Tessaro provisioning API (version 1 form posts
// and version 2 JSON), for the end-to-end tests. Each family of the API
// registers its handlers from its own emu_<family>.cc.
#pragma once

#include <httplib.h>

#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace emu {

using Json = nlohmann::ordered_json;
using Form = std::map<std::string, std::string>;  // decoded form fields

// One site. `status` is the site as "sites/status" answers it (the shape of
// the service's status answer, with security rules and their exceptions);
// the other members are kept beside it.
struct Site {
  int64_t id = 0;
  Json status;
  Json data_centers = Json::array();   // the "DCs" list as the listing answers it
  std::map<int64_t, Json> vorn_rules;  // rule ID -> rule JSON (with "id")
  Json certificate;                    // null when none
  Json settings = Json::object();      // site settings that the status does not show
};

// A fault injected for the next `count` requests that match it (see
// POST /_emulator/fault in emulator.cc).
struct Fault {
  std::string method;  // "" matches every method
  std::string path;    // regex on the request path (relative: below /api/prov/v1/)
  Form form;           // form fields that must all match (version 1)
  std::string kind;    // "html502", "close", "slow", "res" or "body"
  int count = 1;
  int ms = 0;        // slow: delay before the normal answer
  int status = 200;  // body: HTTP status
  Json res;          // res: the code to answer with
  std::string body;  // body: the raw answer
  std::string content_type = "application/json";
};

struct V2Reply {
  int status = 200;
  std::string body;
};

class Emulator {
 public:
  // Everything below is guarded by mu; handlers run with it held.
  std::mutex mu;
  std::string api_id = "test-id";
  std::string api_key = "test-key";
  std::map<int64_t, Site> sites;
  int64_t next_id = 1000;
  int64_t NewId() { return ++next_id; }

  // A version 1 handler for a path below /api/prov/v1/ (e.g. "sites/add").
  // Called after the credentials were checked; returns the JSON answer.
  using V1Handler = std::function<Json(Emulator&, const Form&)>;
  void OnV1(const std::string& path, V1Handler h) { v1_[path] = std::move(h); }

  // A version 2 handler: method, and a regex on the path below /api/prov/v2/
  // (e.g. R"(sites/(\d+)/rules)"); captures are passed on. Credentials are
  // checked (api_id and api_key in the query) before it runs.
  using V2Handler =
      std::function<V2Reply(Emulator&, const httplib::Request&, const std::vector<std::string>&)>;
  void OnV2(const std::string& method, const std::string& path_regex, V2Handler h) {
    v2_.push_back({method, path_regex, std::move(h)});
  }

  // The site named by the form's site_id, or nullptr (then *answer holds the
  // service's answer for an unknown site: res 9413).
  Site* FindSite(const Form& form, Json* answer);
  static Json Error(int64_t res, const std::string& message);
  static Json Ok();  // {"res":0,"res_message":"OK"}

  // Serves until stopped. Control endpoints under /_emulator/ (see emulator.cc).
  // Prints "listening on HOST:PORT" on stdout once it accepts connections;
  // port 0 picks a free one.
  // With EMULATOR_TLS_PORT, EMULATOR_TLS_CERT and EMULATOR_TLS_KEY (PEM files)
  // in the environment it serves the same over TLS on that port as well.
  int Run(const std::string& host, int port);
  // Every route, on one listener.
  void AddRoutes(httplib::Server& server);

  // Forgets every site, the request log and the faults (not the handlers).
  void Reset();

  struct V2Route {
    std::string method, regex;
    V2Handler handler;
  };
  std::map<std::string, V1Handler> v1_;
  std::vector<V2Route> v2_;
  Json log_ = Json::array();  // one entry per request to /api/
  std::vector<Fault> faults_;
};

void RegisterAccount(Emulator& e);
void RegisterSites(Emulator& e);
void RegisterSecurityRules(Emulator& e);  // emu_security_rule.cc
void RegisterExceptions(Emulator& e);     // emu_security_rule_exception.cc
void RegisterVornRules(Emulator& e);      // emu_vorn_rule.cc
void RegisterDataCenters(Emulator& e);    // emu_data_center.cc
void RegisterCertificates(Emulator& e);   // emu_certificate.cc

}  // namespace emu
