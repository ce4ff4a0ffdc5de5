// Sites: "sites/add", "sites/status", "sites/configure", "sites/delete" and
// "sites/list". A new site gets its DNS instructions and the service's
// default ACL and WAF rules; its status is kept in the shape of the
// "sites/status" answer, which is also the shape of each listed site.
#include <algorithm>
#include <iterator>
#include <string>
#include <vector>

#include "emulator.h"

namespace emu {
namespace {

// The same number that the "account" answer gives as account_id, so a site added without an
// account_id belongs to the account that the credential check reports.
constexpr int64_t kAccountId = 4242;
// A site's creation date is this base plus its ID, in milliseconds: ID 5 gives 1700000000005.
// Dates are therefore repeatable from run to run and don't depend on the clock.
constexpr int64_t kCreationEpochMs = 1700000000000;

// The member that holds a rule's values depends on the rule: "geo", "urls" or "ips". ConfigureAcl
// writes to those same members and refuses a rule_id that isn't in the site's list, so a rule left
// out here could not be configured on a new site.
Json AclRules() {
  auto rule = [](const char* id, const char* name, const char* key, Json value) {
    Json r{{"id", id}, {"name", name}};
    r[key] = std::move(value);
    r["exceptions"] = Json::array();
    return r;
  };
  return Json::array({
      rule("api.acl.blacklisted_countries", "Block Countries", "geo",
           {{"countries", Json::array()}, {"continents", Json::array()}}),
      rule("api.acl.blacklisted_urls", "Block URLs", "urls", Json::array()),
      rule("api.acl.blacklisted_ips", "Block IPs", "ips", Json::array()),
      rule("api.acl.whitelisted_ips", "Visitors from whitelisted IPs", "ips", Json::array()),
  });
}

// The first five rules carry an action, while the DDoS and bot rules have members of their own.
// ConfigureWaf makes the same split by rule ID, so a rule added here with other members needs a
// branch there too.
Json WafRules() {
  struct Threat {
    const char *id, *name, *action, *action_text;
  };
  static const Threat kThreats[] = {
      {"api.threats.backdoor", "Backdoor Protect", "api.threats.action.quarantine_url",
       "Auto-Quarantine"},
      {"api.threats.cross_site_scripting", "Cross Site Scripting",
       "api.threats.action.block_request", "Block Request"},
      {"api.threats.illegal_resource_access", "Illegal Resource Access",
       "api.threats.action.block_request", "Block Request"},
      {"api.threats.remote_file_inclusion", "Remote File Inclusion",
       "api.threats.action.block_request", "Block Request"},
      {"api.threats.sql_injection", "SQL Injection", "api.threats.action.block_request",
       "Block Request"},
  };
  Json rules = Json::array();
  for (const auto& t : kThreats) {
    rules.push_back({{"action", t.action},
                     {"action_text", t.action_text},
                     {"id", t.id},
                     {"name", t.name},
                     {"exceptions", Json::array()}});
  }
  // The threshold is a JSON number, and the bot flags below are JSON booleans. ConfigureWaf keeps
  // those types by converting the form's text, so "750" is stored as 750.
  rules.push_back({{"id", "api.threats.ddos"},
                   {"name", "DDoS"},
                   {"activation_mode", "api.threats.ddos.activation_mode.auto"},
                   {"activation_mode_text", "Auto"},
                   {"ddos_traffic_threshold", 1000},
                   {"exceptions", Json::array()}});
  rules.push_back({{"id", "api.threats.bot_access_control"},
                   {"name", "Bot Access Control"},
                   {"block_bad_bots", true},
                   {"challenge_suspected_bots", false},
                   {"exceptions", Json::array()}});
  return rules;
}

// The data is a list even for a single value, so "set_data_to" is a JSON array for the CNAME
// record as well as for the A record with two addresses.
Json Dns(const std::string& record, const std::string& type, std::vector<std::string> data) {
  return Json{{"dns_record_name", record}, {"set_type_to", type}, {"set_data_to", data}};
}

// The domain without its first label ("www.example.com" -> "example.com").
std::string Apex(const std::string& domain) {
  size_t dot = domain.find('.');
  return dot == std::string::npos ? domain : domain.substr(dot + 1);
}

// Needs a form that "sites/add" has already checked: at() throws when "domain" is absent, and
// stoll throws when account_id isn't a number or doesn't fit.
Json NewStatus(int64_t id, const Form& form) {
  const std::string& domain = form.at("domain");
  // An empty site_ip counts as absent. The chosen address appears twice in the status, under "ips"
  // and in the A record of "original_dns".
  std::string origin =
      form.count("site_ip") && !form.at("site_ip").empty() ? form.at("site_ip") : "198.51.100.7";
  int64_t account = kAccountId;
  if (form.count("account_id") && !form.at("account_id").empty()) {
    account = std::stoll(form.at("account_id"));
  }
  // The record includes "res" and "res_message", so handlers can return a site's status as a
  // complete successful answer. Other handlers edit this same object in place: rules and
  // exceptions under "security", the custom certificate under "ssl".
  return Json{
      {"site_id", id},
      {"status", "pending-dns-changes"},
      {"domain", domain},
      {"ref_id", form.count("ref_id") ? form.at("ref_id") : ""},
      {"account_id", account},
      {"acceleration_level", "standard"},
      {"site_creation_date", kCreationEpochMs + id},
      {"ips", {origin}},
      {"dns",
       {Dns(domain, "CNAME", {std::to_string(id) + ".x.tessarodns.net"}),
        Dns(Apex(domain), "A", {"192.0.2.10", "192.0.2.11"})}},
      {"original_dns", {Dns(domain, "A", {origin})}},
      {"warnings", Json::array()},
      {"active", "active"},
      {"support_all_tls_versions", false},
      {"wildcard_san_for_new_sites", false},
      {"naked_domain_san_for_new_www_sites", true},
      {"additionalErrors", Json::array()},
      {"display_name", domain},
      {"security", {{"waf", {{"rules", WafRules()}}}, {"acls", {{"rules", AclRules()}}}}},
      {"sealLocation", {{"id", "api.seal_location.bottom_right"}, {"name", "Right bottom"}}},
      {"ssl",
       {{"origin_server", {{"detected", false}, {"detectionStatus", "ok"}}},
        {"generated_certificate", {{"san", Json::array()}}}}},
      {"siteDualFactorSettings",
       {{"specificUsers", Json::array()},
        {"enabled", false},
        {"customAreas", Json::array()},
        {"customAreasExceptions", Json::array()},
        {"allowAllUsers", true},
        {"shouldSuggestApplicatons", true},
        {"allowedMedia", {"ga", "sms"}},
        {"shouldSendLoginNotifications", true},
        {"version", 0}}},
      {"login_protect",
       {{"enabled", false},
        {"specific_users_list", Json::array()},
        {"send_lp_notifications", false},
        {"allow_all_users", true},
        {"authentication_methods", {"ga", "sms"}},
        {"urls", Json::array()},
        {"url_patterns", Json::array()}}},
      {"performance_configuration",
       {{"advanced_caching_rules",
         {{"never_cache_resources", Json::array()}, {"always_cache_resources", Json::array()}}},
        {"acceleration_level", "standard"},
        {"async_validation", true},
        {"minify_javascript", true},
        {"minify_css", true},
        {"minify_static_html", true},
        {"compress_jpeg", true},
        {"compress_jepg", true},
        {"progressive_image_rendering", false},
        {"aggressive_compression", false},
        {"compress_png", true},
        {"on_the_fly_compression", true},
        {"tcp_pre_pooling", true},
        {"comply_no_cache", false},
        {"comply_vary", false},
        {"use_shortest_caching", false},
        {"perfer_last_modified", false},
        {"prefer_last_modified", false},
        {"disable_client_side_caching", false},
        {"cache300x", false},
        {"cache_headers", Json::array()}}},
      {"extended_ddos", 0},
      {"exception_id", ""},
      {"res", 0},
      {"res_message", "OK"},
      {"debug_info", {{"id-info", "999999"}}},
  };
}

// The settings "sites/configure" takes, with the values the service accepts,
// and where the status shows them (null: only kept in Site::settings).
struct Param {
  const char* name;
  // Compared exactly, including case. Listing "" means that the setting can be cleared, and also
  // that a request without a value is accepted.
  std::vector<std::string> values;
  // Each place listed receives the same string, which keeps repeated settings in step.
  std::vector<Json::json_pointer> shown_at;
};

const std::vector<Param>& Params() {
  using P = Json::json_pointer;
  static const std::vector<Param> params = {
      {"active", {"active", "bypass"}, {P("/active")}},
      {"acceleration_level",
       {"none", "standard", "aggressive"},
       {P("/acceleration_level"), P("/performance_configuration/acceleration_level")}},
      {"seal_location",
       {"api.seal_location.bottom_left", "api.seal_location.none", "api.seal_location.right_bottom",
        "api.seal_location.right", "api.seal_location.left", "api.seal_location.bottom_right",
        "api.seal_location.bottom"},
       {P("/sealLocation/id")}},
      {"domain_redirect_to_full", {"true", ""}, {}},
      {"remove_ssl", {"true", ""}, {}},
      {"ignore_ssl", {"true", ""}, {}},
  };
  return params;
}

// The param and its value are both checked before anything is written, so a refused request leaves
// the settings and the status as they were.
Json Configure(Emulator& e, const Form& form) {
  Json answer;
  Site* site = e.FindSite(form, &answer);
  if (!site) return answer;
  // A missing field reads as empty. Without "value", "remove_ssl" is thus cleared, while "active"
  // is refused because "" is not among its values.
  auto field = [&](const char* key) {
    auto it = form.find(key);
    return it == form.end() ? std::string() : it->second;
  };
  std::string name = field("param"), value = field("value");
  for (const auto& p : Params()) {
    if (name != p.name) continue;
    bool valid = false;
    for (const auto& v : p.values) valid = valid || v == value;
    if (!valid) return Emulator::Error(1, "Invalid input: value of " + name);
    site->settings[name] = value;
    // For acceleration_level "aggressive" this updates both the top-level member and the one under
    // "performance_configuration".
    for (const auto& at : p.shown_at) site->status[at] = value;
    return site->status;
  }
  return Emulator::Error(1, "Invalid input: unknown param " + name);
}

// A paging parameter: a decimal integer in [min, max]; `fallback` when the
// field is absent.
bool PageParam(const Form& form, const char* key, int64_t fallback, int64_t min, int64_t max,
               int64_t* out) {
  auto it = form.find(key);
  // Only an absent field gets the fallback; one that is present but empty is refused below.
  if (it == form.end()) {
    *out = fallback;
    return true;
  }
  const std::string& text = it->second;
  // Digits only, so "-1" and "+5" are refused, while "007" reads as 7. At most 18 digits always
  // fit in int64_t, so stoll cannot throw here.
  if (text.empty() || text.size() > 18 || text.find_first_not_of("0123456789") != std::string::npos)
    return false;
  *out = std::stoll(text);
  // The output is already written when the range check fails, so callers must not use it after
  // false.
  return *out >= min && *out <= max;
}

// The account's sites in ID order, page_size (1 to 100, default 50) a page;
// page_num 0 is the first, a page past the last is empty. A page size or
// number out of range is refused as the service refuses a bad parameter:
// res 1, "Invalid input: <field>".
Json ListSites(Emulator& e, const Form& form) {
  constexpr int64_t kMaxNum = 999999999999;
  int64_t size = 0, num = 0;
  if (!PageParam(form, "page_size", 50, 1, 100, &size)) {
    return Emulator::Error(1, "Invalid input: page_size");
  }
  if (!PageParam(form, "page_num", 0, 0, kMaxNum, &num)) {
    return Emulator::Error(1, "Invalid input: page_num");
  }
  Json sites = Json::array();
  // Lets through the pages up to the one where the list ends. With 120 sites and a size of 50, 120
  // / 50 + 1 = 3, so pages 0 to 2 pass and page 3 stays empty. With exactly 100 sites page 2
  // passes as well, but starts at the end and is empty too.
  if (num < static_cast<int64_t>(e.sites.size()) / size + 1) {
    auto it = e.sites.begin();
    // The explicit int64_t is needed because the product is signed and the container's size is
    // not; min cannot deduce one type from the two.
    std::advance(it, std::min<int64_t>(num * size, e.sites.size()));
    // Stops at a full page or at the last site, whichever comes first: page 2 of those 120 sites
    // holds 20.
    for (; it != e.sites.end() && static_cast<int64_t>(sites.size()) < size; ++it) {
      sites.push_back(it->second.status);
    }
  }
  Json answer = Emulator::Ok();
  answer["sites"] = std::move(sites);
  return answer;
}

}  // namespace

// The handlers share the emulator's site table: add creates an entry, delete removes it, and the
// others look sites up in it or walk through it.
void RegisterSites(Emulator& e) {
  e.OnV1("sites/add", [](Emulator& e, const Form& form) {
    auto domain = form.find("domain");
    // NewStatus reads the domain with at() and relies on this check.
    if (domain == form.end() || domain->second.empty()) {
      return Emulator::Error(1, "Invalid input: domain");
    }
    auto account = form.find("account_id");
    // An empty account_id is allowed and falls back to the default account. Anything else must be
    // up to 18 digits, which NewStatus can convert without an exception.
    if (account != form.end() && !account->second.empty() &&
        (account->second.size() > 18 ||
         account->second.find_first_not_of("0123456789") != std::string::npos)) {
      return Emulator::Error(1, "Invalid input: account_id");
    }
    // Taken only after the checks, so a refused add uses up no ID and leaves no half-made site.
    // Data centers, servers and exceptions draw their IDs from the same call.
    int64_t id = e.NewId();
    Site& site = e.sites[id];
    // "sites/delete" erases by this member, so it has to match the key of the entry.
    site.id = id;
    site.status = NewStatus(id, form);
    return site.status;
  });
  e.OnV1("sites/status", [](Emulator& e, const Form& form) {
    Json answer;
    Site* site = e.FindSite(form, &answer);
    // When the lookup fails, the answer is what FindSite put there.
    return site ? site->status : answer;
  });
  e.OnV1("sites/configure", Configure);
  e.OnV1("sites/list", ListSites);
  e.OnV1("sites/delete", [](Emulator& e, const Form& form) {
    Json answer;
    Site* site = e.FindSite(form, &answer);
    if (!site) return answer;
    // The site's settings, data centers and certificate go with the entry. The pointer is dangling
    // from here on, so nothing after this may read through it.
    e.sites.erase(site->id);
    return Emulator::Ok();
  });
}

}  // namespace emu
