// Security rule exceptions ("whitelists"). One path serves three actions,
// told apart by their fields: delete_whitelist deletes, whitelist_id edits,
// otherwise a new exception is added. Exceptions live in the site's status
// under their rule, in security.acls.rules (ACL rules) or security.waf.rules.
#include <string>
#include <vector>

#include "emulator.h"

namespace emu {

namespace {

constexpr int64_t kUnknownWhitelist = 9414;

std::string Field(const Form& f, const std::string& key) {
  auto it = f.find(key);
  return it == f.end() ? "" : it->second;
}

// The pieces of a comma-separated list, blanks around them dropped.
std::vector<std::string> Pieces(const std::string& list) {
  std::vector<std::string> out;
  size_t start = 0;
  while (start <= list.size()) {
    size_t comma = list.find(',', start);
    if (comma == std::string::npos) comma = list.size();
    std::string piece = list.substr(start, comma - start);
    size_t b = piece.find_first_not_of(" \t"), e = piece.find_last_not_of(" \t");
    if (b != std::string::npos) out.push_back(piece.substr(b, e - b + 1));
    start = comma + 1;
  }
  return out;
}

// One value record per kind of exception parameter, named as the service
// names them.
struct ValueKind {
  const char* param;
  const char* id;
  const char* name;
};
const ValueKind kKinds[] = {
    {"client_app_types", "api.rule_exception_type.client_app_type", "Client app types"},
    {"client_apps", "api.rule_exception_type.client_app_id", "Client apps"},
    {"countries", "api.rule_exception_type.country", "Countries"},
    {"continents", "api.rule_exception_type.continent", "Continents"},
    {"ips", "api.rule_exception_type.client_ip", "IPs"},
    {"urls", "api.rule_exception_type.url", "URLs"},
    {"user_agents", "api.rule_exception_type.user_agent", "User agents"},
    {"parameters", "api.rule_exception_type.http_parameter", "Parameters"},
};

Json Values(const Form& f) {
  Json values = Json::array();
  for (const ValueKind& k : kKinds) {
    std::vector<std::string> items = Pieces(Field(f, k.param));
    if (items.empty()) continue;
    Json v = {{"id", k.id}, {"name", k.name}};
    std::string param = k.param;
    if (param == "countries" || param == "continents") {
      v["geo"] = {{param, items}};
    } else if (param == "urls") {
      std::vector<std::string> patterns = Pieces(Field(f, "url_patterns"));
      Json urls = Json::array();
      for (size_t i = 0; i < items.size(); ++i) {
        urls.push_back(
            {{"value", items[i]}, {"pattern", i < patterns.size() ? patterns[i] : "equals"}});
      }
      v["urls"] = urls;
    } else {
      v[param] = items;
    }
    values.push_back(v);
  }
  return values;
}

// The rule's exception list in the site's status; the rule is listed when it
// was not yet.
Json& Exceptions(Site& site, const std::string& rule_id) {
  const char* list = rule_id.rfind("api.acl.", 0) == 0 ? "acls" : "waf";
  Json& rules = site.status["security"][list]["rules"];
  if (!rules.is_array()) rules = Json::array();
  for (Json& rule : rules) {
    if (rule.value("id", "") == rule_id) {
      if (!rule["exceptions"].is_array()) rule["exceptions"] = Json::array();
      return rule["exceptions"];
    }
  }
  rules.push_back({{"id", rule_id}, {"name", rule_id}, {"exceptions", Json::array()}});
  return rules.back()["exceptions"];
}

// The index of the exception with the form's whitelist_id, or -1.
int Find(const Json& exceptions, const Form& f) {
  std::string wanted = Field(f, "whitelist_id");
  for (size_t i = 0; i < exceptions.size(); ++i) {
    if (std::to_string(exceptions[i].value("id", int64_t{-1})) == wanted)
      return static_cast<int>(i);
  }
  return -1;
}

Json Whitelists(Emulator& e, const Form& f) {
  bool add = f.count("whitelist_id") == 0;
  Json answer;
  Site* site = e.FindSite(f, &answer);
  if (site == nullptr) {
    // The add answers its code as text, as it does on success.
    if (add) answer["res"] = std::to_string(answer.value("res", int64_t{0}));
    return answer;
  }
  Json& exceptions = Exceptions(*site, Field(f, "rule_id"));
  if (add) {
    int64_t id = e.NewId();
    exceptions.push_back({{"values", Values(f)}, {"id", id}});
    if (Field(f, "exception_id_only") == "true") {
      return {{"res", "0"}, {"res_message", "OK"}, {"exception_id", std::to_string(id)}};
    }
    Json status = site->status;
    status["res"] = 0;
    return status;
  }
  int at = Find(exceptions, f);
  if (at < 0) return Emulator::Error(kUnknownWhitelist, "Unknown whitelist_id");
  if (Field(f, "delete_whitelist") == "true") {
    exceptions.erase(exceptions.begin() + at);
    return Emulator::Ok();
  }
  exceptions[at]["values"] = Values(f);
  Json status = site->status;
  status["res"] = 0;
  status["res_message"] = "OK";
  return status;
}

}  // namespace

void RegisterExceptions(Emulator& e) { e.OnV1("sites/configure/whitelists", Whitelists); }

}  // namespace emu
