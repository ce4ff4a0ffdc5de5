// Vorn Rules on the version 2 API: the rules of a site as JSON objects, each
// stored as it was sent plus its "rule_id", and answered the same way. An
// unknown site or rule is answered with 404, a body that is not a JSON object
// with 400.
#include <string>
#include <vector>

#include "emulator.h"

namespace emu {

namespace {

V2Reply NotFound(const std::string& what) {
  return {
      404,
      Json{{"errors", Json::array({{{"status", 404}, {"detail", what + " not found"}}})}}.dump()};
}

Site* FindSite(Emulator& e, const std::string& id) {
  auto it = e.sites.find(std::stoll(id));
  return it == e.sites.end() ? nullptr : &it->second;
}

// The rule as the request body gives it, or null when it is not an object.
Json ParseRule(const httplib::Request& req) {
  Json j = Json::parse(req.body, nullptr, /*allow_exceptions=*/false);
  return j.is_object() ? j : Json();
}

V2Reply BadRequest() {
  return {
      400,
      Json{{"errors", Json::array({{{"status", 400}, {"detail", "Invalid JSON body"}}})}}.dump()};
}

V2Reply AddRule(Emulator& e, const httplib::Request& req, const std::vector<std::string>& m) {
  Site* site = FindSite(e, m[0]);
  if (!site) return NotFound("Site");
  Json rule = ParseRule(req);
  if (rule.is_null()) return BadRequest();
  int64_t id = e.NewId();
  rule["rule_id"] = id;
  site->vorn_rules[id] = rule;
  return {200, rule.dump()};
}

// The stored rule named by the captures, or nullptr.
Json* FindRule(Emulator& e, const std::vector<std::string>& m, Site** site_out = nullptr) {
  Site* site = FindSite(e, m[0]);
  if (!site) return nullptr;
  auto it = site->vorn_rules.find(std::stoll(m[1]));
  if (it == site->vorn_rules.end()) return nullptr;
  if (site_out) *site_out = site;
  return &it->second;
}

V2Reply ReadRule(Emulator& e, const httplib::Request&, const std::vector<std::string>& m) {
  Json* rule = FindRule(e, m);
  if (!rule) return NotFound("Rule");
  return {200, rule->dump()};
}

V2Reply UpdateRule(Emulator& e, const httplib::Request& req, const std::vector<std::string>& m) {
  Json* rule = FindRule(e, m);
  if (!rule) return NotFound("Rule");
  Json updated = ParseRule(req);
  if (updated.is_null()) return BadRequest();
  updated["rule_id"] = (*rule)["rule_id"];
  *rule = updated;
  return {200, rule->dump()};
}

V2Reply DeleteRule(Emulator& e, const httplib::Request&, const std::vector<std::string>& m) {
  Site* site = nullptr;
  if (!FindRule(e, m, &site)) return NotFound("Rule");
  site->vorn_rules.erase(std::stoll(m[1]));
  return {200, ""};
}

}  // namespace

void RegisterVornRules(Emulator& e) {
  const char* rules = R"(sites/(\d{1,18})/rules)";
  const char* rule = R"(sites/(\d{1,18})/rules/(\d{1,18}))";
  e.OnV2("POST", rules, AddRule);
  e.OnV2("GET", rule, ReadRule);
  e.OnV2("PUT", rule, UpdateRule);
  e.OnV2("DELETE", rule, DeleteRule);
}

}  // namespace emu
