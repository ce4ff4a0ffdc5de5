/*
 * Turns the settings of one ACL or WAF rule into a form and sends it to the service. The rule ID
 * is looked up to find its kind or family, that leads to a table row of form fields, and RuleForm
 * picks each field's value out of an array of the caller's arguments. The arrays are indexed by
 * the ACLArg and WAFArg enums, so enum order and array order have to change together. An ACL rule
 * ID outside the table still goes out with the common fields, while such a WAF rule ID ends in an
 * error before any call.
 */
#include "tessaro/api/security_rule.h"

#include <array>
#include <map>
#include <string>
#include <vector>

#include "base/format.h"
#include "base/log.h"
#include "tessaro/api/call.h"
#include "tessaro/api/client.h"

namespace tessaro {

namespace {

// A rule-specific form field: its name, the place of its value among the
// operation's rule value arguments, and whether an empty value is left out.
struct RuleField {
  const char* name;
  // Used as an unchecked array index in RuleForm, so it has to be a value of the enum that belongs
  // to the same operation.
  int arg;
  // When false, an empty value is still sent, as a field with no content.
  bool only_when_set = false;
};

// ConfigureACLSecurityRule's rule values, in argument order.
enum ACLArg { kContinents, kCountries, kIps, kUrls, kUrlPatterns };

// The tables are built on first use and only read afterwards.
const std::map<std::string_view, ACLRuleKind>& ACLRuleKinds() {
  // Allocated once and not deleted, so the map stays usable while other static objects are
  // destroyed at exit. The string_view keys point at string literals, which live as long as the
  // program.
  static const auto* kRules = new std::map<std::string_view, ACLRuleKind>{
      {"api.acl.blacklisted_countries", ACLRuleKind::kCountries},
      {"api.acl.blacklisted_urls", ACLRuleKind::kUrls},
      {"api.acl.blacklisted_ips", ACLRuleKind::kIps},
      {"api.acl.whitelisted_ips", ACLRuleKind::kIps},
  };
  return *kRules;
}

// Needs a row for each ACLRuleKind, because the lookup by at() throws when there is none.
const std::map<ACLRuleKind, std::vector<RuleField>>& ACLKindFields() {
  // Fields are sent in the order listed here, which need not follow the argument order: countries
  // goes before continents although the arguments come the other way round.
  static const auto* kFields = new std::map<ACLRuleKind, std::vector<RuleField>>{
      {ACLRuleKind::kCountries,
       {{"countries", kCountries, true}, {"continents", kContinents, true}}},
      {ACLRuleKind::kUrls, {{"urls", kUrls}, {"url_patterns", kUrlPatterns}}},
      {ACLRuleKind::kIps, {{"ips", kIps}}},
  };
  return *kFields;
}

// ConfigureWAFSecurityRule's rule values, in argument order.
enum WAFArg { kAction, kActivationMode, kThreshold, kBlockBadBots, kChallengeSuspectedBots };

// Five of the IDs share the kThreat family and so take the same single field. A new WAF rule that
// fits an existing family needs just a line here.
const std::map<std::string_view, WAFRuleFamily>& WAFRuleFamilies() {
  static const auto* kRules = new std::map<std::string_view, WAFRuleFamily>{
      {"api.threats.backdoor", WAFRuleFamily::kThreat},
      {"api.threats.cross_site_scripting", WAFRuleFamily::kThreat},
      {"api.threats.illegal_resource_access", WAFRuleFamily::kThreat},
      {"api.threats.remote_file_inclusion", WAFRuleFamily::kThreat},
      {"api.threats.sql_injection", WAFRuleFamily::kThreat},
      {"api.threats.ddos", WAFRuleFamily::kDdos},
      {"api.threats.bot_access_control", WAFRuleFamily::kBotAccess},
  };
  return *kRules;
}

// Each family's fields (always sent) and its "[INFO]" line, whose arguments
// are the rule ID, the fields' values in order and the site ID.
struct WAFFamilyRow {
  // One or two entries; the logging in ConfigureWAFSecurityRule has a branch for each of these
  // sizes.
  std::vector<RuleField> fields;
  // Its placeholders must match the fields: one %s for the rule ID, one for each field, then %d
  // for the site ID.
  const char* log_fmt;
};

const std::map<WAFRuleFamily, WAFFamilyRow>& WAFFamilyRows() {
  static const auto* kFamilies = new std::map<WAFRuleFamily, WAFFamilyRow>{
      {WAFRuleFamily::kThreat,
       {{{"security_rule_action", kAction}},
        "[INFO] Configuring Tessaro WAF rule id (%s) with security rule action (%s) for site id "
        "(%d)\n"}},
      {WAFRuleFamily::kDdos,
       {{{"activation_mode", kActivationMode}, {"ddos_traffic_threshold", kThreshold}},
        "[INFO] Configuring Tessaro WAF rule id (%s) with activation mode (%s) and DDoS traffic "
        "threshold (%s) for site id (%d)\n"}},
      {WAFRuleFamily::kBotAccess,
       {{{"block_bad_bots", kBlockBadBots}, {"challenge_suspected_bots", kChallengeSuspectedBots}},
        "[INFO] Configuring Tessaro WAF rule id (%s) with block_bad_bots (%s) and challenge "
        "suspected bots (%s) for site id (%d)\n"}},
  };
  return *kFamilies;
}

const V1Operation kConfigureACL{
    "sites/configure/acl", "[DEBUG] Tessaro add ACL rule JSON response: %s\n", {"0", "2"}};
const V1Operation kConfigureWAF{"sites/configure/security",
                                "[DEBUG] Tessaro configure WAF security rule JSON response: %s\n"};

// The common fields after the credentials, then the rule's own fields.
template <size_t N>
Form RuleForm(int64_t site_id, const std::string& rule_id, const std::vector<RuleField>& fields,
              const std::array<const std::string*, N>& values) {
  // site_id and rule_id go first for every rule, including one with no fields of its own.
  Form form = {{"site_id", std::to_string(site_id)}, {"rule_id", rule_id}};
  for (const RuleField& f : fields) {
    const std::string& value = *values[f.arg];
    // With countries "JP" and continents empty, a country rule sends countries and leaves
    // continents out. A URL rule with an empty url_patterns still sends that field.
    if (f.only_when_set && value.empty()) continue;
    form.emplace_back(f.name, value);
  }
  return form;
}

}  // namespace

// Looks for the whole ID, so a prefix of a known one does not match.
std::optional<ACLRuleKind> ACLRuleKindOf(std::string_view rule_id) {
  auto it = ACLRuleKinds().find(rule_id);
  if (it == ACLRuleKinds().end()) return std::nullopt;
  return it->second;
}

std::optional<WAFRuleFamily> WAFRuleFamilyOf(std::string_view rule_id) {
  auto it = WAFRuleFamilies().find(rule_id);
  if (it == WAFRuleFamilies().end()) return std::nullopt;
  return it->second;
}

Answer<SiteStatusResponse> Client::ConfigureACLSecurityRule(
    int64_t site_id, const std::string& rule_id, const std::string& continents,
    const std::string& countries, const std::string& ips, const std::string& urls,
    const std::string& url_patterns) const {
  // Written before the rule ID is looked up, so an ID outside the table is logged as well.
  base::Logf("[INFO] Configuring Tessaro ACL rule id: %s for site id: %d\n", rule_id, site_id);
  // Static so that it outlives the statement below; both branches there are lvalues of the same
  // type, so fields binds to one of them without a copy.
  static const std::vector<RuleField> kNoFields;
  std::optional<ACLRuleKind> kind = ACLRuleKindOf(rule_id);
  const std::vector<RuleField>& fields = kind ? ACLKindFields().at(*kind) : kNoFields;
  // Same order as ACLArg. The entries point at the caller's strings, which stay alive for the
  // whole call.
  std::array<const std::string*, 5> values = {&continents, &countries, &ips, &urls, &url_patterns};
  Form form = RuleForm(site_id, rule_id, fields, values);

  ErrorTexts texts =
      Texts("Error adding ACL for rule id %s and site id %d",
            "Error parsing add ACL rule JSON response for rule id %s and site id %d",
            "Error from Tessaro service when configuring ACL rule for rule id %s and "
            "site id %d: %s",
            rule_id, site_id);
  // The first two texts end without a place for a cause, and both flags are turned off to go with
  // that.
  texts.t_names_cause = false;
  texts.p_names_cause = false;
  return CallV1<SiteStatusResponse>(*this, kConfigureACL, texts, std::move(form));
}

Answer<SiteStatusResponse> Client::ConfigureWAFSecurityRule(
    int64_t site_id, const std::string& rule_id, const std::string& security_rule_action,
    const std::string& activation_mode, const std::string& ddos_traffic_threshold,
    const std::string& block_bad_bots, const std::string& challenge_suspected_bots) const {
  std::optional<WAFRuleFamily> family = WAFRuleFamilyOf(rule_id);
  // Returns before the log line and the call. The check also has to precede the at() and the
  // dereference below.
  if (!family) {
    return {std::nullopt, base::Status::Error(base::Format(
                              "Error - invalid WAF security rule rule_id (%s)", rule_id))};
  }
  const WAFFamilyRow& row = WAFFamilyRows().at(*family);
  // Same order as WAFArg. Arguments that belong to another family are ignored: for
  // api.threats.ddos with mode "on" and threshold "750", the form gains those two fields whatever
  // the bot arguments hold.
  std::array<const std::string*, 5> values = {&security_rule_action, &activation_mode,
                                              &ddos_traffic_threshold, &block_bad_bots,
                                              &challenge_suspected_bots};
  Form form = RuleForm(site_id, rule_id, row.fields, values);
  // The number of values passed to Logf is fixed in the source, so each field count needs its own
  // call. A family with three fields would need another branch to log its third value.
  if (row.fields.size() == 1) {
    base::Logf(row.log_fmt, rule_id, *values[row.fields[0].arg], site_id);
  } else {
    base::Logf(row.log_fmt, rule_id, *values[row.fields[0].arg], *values[row.fields[1].arg],
               site_id);
  }

  ErrorTexts texts =
      Texts("Error configuring WAF security rule rule_id (%s) for site_id (%d)",
            "Error parsing configure WAF rule JSON response for rule_id (%s) and site_id (%d)",
            "Error from Tessaro service when adding WAF rule for rule_id (%s) and site_id (%d): %s",
            rule_id, site_id);
  texts.t_names_cause = false;
  texts.p_names_cause = false;
  return CallV1<SiteStatusResponse>(*this, kConfigureWAF, texts, std::move(form));
}

}  // namespace tessaro
