// ACL and WAF rules: "sites/configure/acl" and "sites/configure/security"
// set the values of one rule of a site in its status (security.acls.rules,
// security.waf.rules) and answer with the whole status. Every site carries
// the service's default rules from the start (emu_site.cc); a rule is never
// added or removed here, and its exceptions are left alone.
#include <cctype>
#include <set>
#include <string>
#include <vector>

#include "emulator.h"

namespace emu {
namespace {

// Comma-separated values as the service stores them: "" is the empty list,
// pieces are kept as sent.
Json SplitList(const std::string& text) {
  Json out = Json::array();
  if (text.empty()) return out;
  size_t start = 0;
  while (true) {
    size_t comma = text.find(',', start);
    out.push_back(
        text.substr(start, comma == std::string::npos ? std::string::npos : comma - start));
    if (comma == std::string::npos) return out;
    start = comma + 1;
  }
}

std::string Field(const Form& form, const char* key) {
  auto it = form.find(key);
  return it == form.end() ? std::string() : it->second;
}

// The site's rule entry with that ID in status.security.<list>.rules.
Json* FindRule(Site& site, const char* list, const std::string& rule_id) {
  for (Json& rule : site.status["security"][list]["rules"]) {
    if (rule.value("id", "") == rule_id) return &rule;
  }
  return nullptr;
}

Json InvalidRule(const std::string& rule_id) {
  return Emulator::Error(1, "Invalid input: rule_id " + rule_id);
}

// Missing fields count as empty: the provider clears a rule by sending its
// fields empty (or, for countries, not at all).
Json ConfigureAcl(Emulator& e, const Form& form) {
  Json answer;
  Site* site = e.FindSite(form, &answer);
  if (!site) return answer;
  std::string rule_id = Field(form, "rule_id");
  Json* rule = FindRule(*site, "acls", rule_id);
  if (!rule) return InvalidRule(rule_id);
  if (rule_id == "api.acl.blacklisted_countries") {
    (*rule)["geo"] = {{"countries", SplitList(Field(form, "countries"))},
                      {"continents", SplitList(Field(form, "continents"))}};
  } else if (rule_id == "api.acl.blacklisted_urls") {
    Json urls = SplitList(Field(form, "urls"));
    Json patterns = SplitList(Field(form, "url_patterns"));
    if (urls.size() != patterns.size()) {
      return Emulator::Error(1, "Invalid input: urls and url_patterns differ in length");
    }
    Json entries = Json::array();
    for (size_t i = 0; i < urls.size(); ++i) {
      entries.push_back({{"value", urls[i]}, {"pattern", patterns[i]}});
    }
    (*rule)["urls"] = std::move(entries);
  } else {
    (*rule)["ips"] = SplitList(Field(form, "ips"));
  }
  return site->status;
}

const std::set<std::string>& ThreatActions() {
  static const std::set<std::string> kActions = {
      "api.threats.action.disabled",      "api.threats.action.alert",
      "api.threats.action.block_request", "api.threats.action.block_user",
      "api.threats.action.block_ip",      "api.threats.action.quarantine_url"};
  return kActions;
}

bool OneOf(const std::string& v, const std::vector<std::string>& allowed) {
  for (const auto& a : allowed) {
    if (v == a) return true;
  }
  return false;
}

Json ConfigureWaf(Emulator& e, const Form& form) {
  Json answer;
  Site* site = e.FindSite(form, &answer);
  if (!site) return answer;
  std::string rule_id = Field(form, "rule_id");
  Json* rule = FindRule(*site, "waf", rule_id);
  if (!rule) return InvalidRule(rule_id);
  if (rule_id == "api.threats.ddos") {
    std::string mode = Field(form, "activation_mode");
    std::string threshold = Field(form, "ddos_traffic_threshold");
    if (!OneOf(mode,
               {"api.threats.ddos.activation_mode.off", "api.threats.ddos.activation_mode.auto",
                "api.threats.ddos.activation_mode.on"})) {
      return Emulator::Error(1, "Invalid input: activation_mode");
    }
    if (!OneOf(threshold, {"10", "20", "50", "100", "200", "500", "750", "1000", "2000", "3000",
                           "4000", "5000"})) {
      return Emulator::Error(1, "Invalid input: ddos_traffic_threshold");
    }
    (*rule)["activation_mode"] = mode;
    std::string text = mode.substr(mode.rfind('.') + 1);
    text[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(text[0])));
    (*rule)["activation_mode_text"] = text;  // "Off", "Auto", "On"
    (*rule)["ddos_traffic_threshold"] = std::stoll(threshold);
  } else if (rule_id == "api.threats.bot_access_control") {
    std::string block = Field(form, "block_bad_bots");
    std::string challenge = Field(form, "challenge_suspected_bots");
    if (!OneOf(block, {"true", "false"}) || !OneOf(challenge, {"true", "false"})) {
      return Emulator::Error(1, "Invalid input: block_bad_bots or challenge_suspected_bots");
    }
    (*rule)["block_bad_bots"] = block == "true";
    (*rule)["challenge_suspected_bots"] = challenge == "true";
  } else {
    std::string action = Field(form, "security_rule_action");
    if (!ThreatActions().count(action)) {
      return Emulator::Error(1, "Invalid input: security_rule_action");
    }
    (*rule)["action"] = action;
    (*rule)["action_text"] = action.substr(action.rfind('.') + 1);
  }
  return site->status;
}

}  // namespace

void RegisterSecurityRules(Emulator& e) {
  e.OnV1("sites/configure/acl", ConfigureAcl);
  e.OnV1("sites/configure/security", ConfigureWaf);
}

}  // namespace emu
