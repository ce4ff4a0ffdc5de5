// tessaro_waf_security_rule: the settings of one web-application-firewall
// rule of a site. Destroying the resource does not remove the rule; it puts
// the rule back to fixed default values. The site and the rule name the
// object: a change of either is a replacement, which resets the rule named
// before.
#include <array>
#include <map>
#include <string>
#include <vector>

#include "base/log.h"
#include "tessaro/api/client.h"
#include "tessaro/api/security_rule.h"
#include "tessaro/provider.h"
#include "tessaro/resource_common.h"
#include "tessaro/resource_reads.h"

namespace tessaro {

namespace {

// The rule value attributes, in the argument order of ConfigureWAFSecurityRule.
constexpr int kValueCount = 5;
using Values = std::array<std::string, kValueCount>;
// The position in this list is the index used throughout: Values, the rows of ResetValues,
// kReadBack and the arguments in Configure all follow it. Index 2, for example, is the threshold
// in each of them, so a new or moved entry has to change in all of them together.
constexpr std::array<const char*, kValueCount> kValueAttrs = {
    "security_rule_action", "activation_mode", "ddos_traffic_threshold", "block_bad_bots",
    "challenge_suspected_bots"};

// Each family's attributes (sent by create and update, written by the read)
// and its "[ERROR]" lines, whose arguments are the rule ID, the attributes'
// values in order, the site ID and the error text.
struct FamilyRow {
  // One or two entries; LogFailure handles no other size. The DDoS row {1, 2} means
  // activation_mode and ddos_traffic_threshold.
  std::vector<int> attrs;  // indexes into kValueAttrs
  // The placeholders must match the size of attrs: four arguments for a family with one attribute,
  // five for a family with two.
  const char* create_error_fmt;
  const char* reset_error_fmt;
};

// Maps each family to its row. FamilyOf looks rows up with at(), which throws for a missing key,
// so a new enum value that WAFRuleFamilyOf can return needs a row here.
const std::map<WAFRuleFamily, FamilyRow>& Families() {
  // Built once on first use and never freed, so the row pointers that FamilyOf hands out stay
  // valid until the process ends.
  static const auto* kFamilies = new std::map<WAFRuleFamily, FamilyRow>{
      {WAFRuleFamily::kThreat,
       {{0},
        "[ERROR] Could not create Tessaro WAF Rule rule_id (%s) and security_rule_action (%s) on "
        "site_id (%d), %s\n",
        "[ERROR] Could not reset Tessaro WAF Rule rule_id (%s) with security_rule_action (%s) on "
        "site_id (%d) %s\n"}},
      {WAFRuleFamily::kDdos,
       {{1, 2},
        "[ERROR] Could not create Tessaro WAF Rule rule_id (%s) with activation_mode (%s) and "
        "ddos_traffic_threshold (%s) on site_id (%d), %s\n",
        "[ERROR] Could not reset Tessaro WAF Rule rule_id (%s) with default_activation_mode (%s) "
        "and ddos_traffic_threshold (%s) on site_id (%d) %s\n"}},
      {WAFRuleFamily::kBotAccess,
       {{3, 4},
        "[ERROR] Could not create Tessaro WAF Rule rule_id (%s) with block_bad_bots (%s) and "
        "challenge_suspected_bots (%s) on site_id (%d), %s\n",
        "[ERROR] Could not reset Tessaro WAF Rule rule_id (%s) with block_bad_bots (%s) and "
        "challenge_suspected_bots (%s) on site_id (%d) %s\n"}},
  };
  return *kFamilies;
}

// What destroy sends, by rule ID, in the places of kValueAttrs; it does not
// depend on what the configuration held.
const std::map<std::string, Values>& ResetValues() {
  // A row may list fewer than five values; the language fills the remaining places with empty
  // strings. The threat rows give only index 0, while the DDoS row has to pass over index 0 to
  // reach 1 and 2.
  static const auto* kReset = new std::map<std::string, Values>{
      {"api.threats.backdoor", {"api.threats.action.quarantine_url"}},
      {"api.threats.cross_site_scripting", {"api.threats.action.block_request"}},
      {"api.threats.illegal_resource_access", {"api.threats.action.block_request"}},
      {"api.threats.remote_file_inclusion", {"api.threats.action.block_request"}},
      {"api.threats.sql_injection", {"api.threats.action.block_request"}},
      {"api.threats.ddos", {"", "api.threats.ddos.activation_mode.auto", "1000"}},
      {"api.threats.bot_access_control", {"", "", "", "true", "false"}},
  };
  return *kReset;
}

const char* TrueFalse(bool b) { return b ? "true" : "false"; }

// How the read turns the service's rule into each attribute's text.
constexpr std::array<std::string (*)(const WAFRule&), kValueCount> kReadBack = {
    [](const WAFRule& r) { return r.Action; },
    [](const WAFRule& r) { return r.ActivationMode; },
    [](const WAFRule& r) { return std::to_string(r.DdosTrafficThreshold); },
    [](const WAFRule& r) { return std::string(TrueFalse(r.BlockBadBots)); },
    [](const WAFRule& r) { return std::string(TrueFalse(r.ChallengeSuspectedBots)); },
};

// Returns nullptr for a rule ID that belongs to no family. Callers take that as "no attributes to
// send or read", not as an error.
const FamilyRow* FamilyOf(const std::string& rule_id) {
  std::optional<WAFRuleFamily> family = WAFRuleFamilyOf(rule_id);
  return family ? &Families().at(*family) : nullptr;
}

}  // namespace

// Copies the matching rule of an already fetched site answer into the resource data, without a
// request of its own. Returns false, with the data untouched, when the site lists no rule with
// this ID.
bool FillWAFSecurityRule(const SiteSecurity& security, tf::ResourceData& d) {
  const std::string rule_id = d.GetString("rule_id");
  for (const WAFRule& rule : security.Waf.Rules) {
    if (rule.ID != rule_id) continue;
    if (const FamilyRow* f = FamilyOf(rule_id)) {
      // Only the family's own attributes are written; the others keep what they held. For
      // api.threats.ddos with a threshold of 1000, this sets activation_mode and then
      // ddos_traffic_threshold to the text "1000".
      for (int i : f->attrs) d.Set(kValueAttrs[i], kReadBack[i](rule));
    }
    // A rule outside the families still counts as found, so the read keeps it although no
    // attribute was set.
    return true;
  }
  return false;
}

namespace {

// Shared by create and delete, which pass their own format from the family row. The values logged
// are the ones that were sent, so a failed reset shows the defaults and not the configuration.
void LogFailure(const char* fmt, const FamilyRow& f, const std::string& rule_id, const Values& v,
                int64_t site_id, const std::string& error) {
  if (f.attrs.size() == 1) {
    base::Logf(fmt, rule_id, v[f.attrs[0]], site_id, error);
  } else {
    base::Logf(fmt, rule_id, v[f.attrs[0]], v[f.attrs[1]], site_id, error);
  }
}

// Sends all five values whatever the family is; places that the family does not use go out as the
// caller left them, which is empty in create.
Answer<SiteStatusResponse> Configure(const tf::Meta& meta, int64_t site_id,
                                     const std::string& rule_id, const Values& v) {
  return ClientOf(meta).ConfigureWAFSecurityRule(site_id, rule_id, v[0], v[1], v[2], v[3], v[4]);
}

base::Status resourceWAFSecurityRuleRead(tf::ResourceData& d, const tf::Meta& meta) {
  std::string rule_id = d.GetString("rule_id");
  base::Logf("[INFO] Reading Tessaro WAF Rule for id: %s\n", rule_id);
  int64_t site_id = d.GetInt("site_id");
  // There is no request for a single rule here: the status of the whole site is fetched and the
  // rule is then picked out of it.
  Answer<SiteStatusResponse> status = ClientOf(meta).SiteStatus("waf-rule-read", site_id);
  // Tested before the general error check, so that a site that is gone goes to DropGoneSite
  // instead of ending as an ordinary read failure.
  if (SiteGone(status.record)) return DropGoneSite(d, std::to_string(site_id), status.status);
  if (!status.ok()) {
    base::Logf("[ERROR] Could not read Tessaro WAF Rule for id: %s, %s\n", rule_id,
               status.status.message());
    return status.status;
  }
  // The record is dereferenced only at this point, after ok() has been checked.
  if (FillWAFSecurityRule(status.record->Security, d)) {
    base::Logf("[INFO] Read Tessaro WAF Rule rule_id (%s) on site_id (%d)\n", rule_id, site_id);
    return {};
  }
  // The site exists but does not list the rule, which is handled as a deleted object and not as a
  // read error.
  return DropGoneObject(
      d, "[INFO] Tessaro WAF Security Rule ID %s for Site ID %d has already been deleted: %s\n",
      rule_id, site_id);
}

// Update runs the same steps. A rule ID outside the families sends nothing.
base::Status resourceWAFSecurityRuleCreate(tf::ResourceData& d, const tf::Meta& meta) {
  std::string rule_id = d.GetString("rule_id");
  int64_t site_id = d.GetInt("site_id");
  base::Logf("[INFO] Creating Tessaro WAF Rule rule_id (%s) on site_id (%d)\n", rule_id, site_id);
  if (const FamilyRow* f = FamilyOf(rule_id)) {
    Values v;
    // Only the family's attributes are taken from the configuration. A block_bad_bots value set on
    // a threat rule is therefore neither sent nor logged.
    for (int i : f->attrs) v[i] = d.GetString(kValueAttrs[i]);
    // A failure returns before SetId, so a failed create leaves no ID behind, and a failed update
    // keeps the ID it had.
    if (base::Status st = Configure(meta, site_id, rule_id, v).status; !st.ok()) {
      LogFailure(f->create_error_fmt, *f, rule_id, v, site_id, st.message());
      return st;
    }
  }
  // The ID is the rule ID alone. The same rule on two sites has the same ID, and site_id is what
  // tells them apart.
  d.SetId(rule_id);
  base::Logf("[INFO] Created Tessaro WAF Rule rule_id (%s) on site_id (%d)\n", rule_id, site_id);
  // Reading back stores the values the service reports, not the ones just sent. It also runs for a
  // rule outside the families, which must then exist on the site to be kept.
  return resourceWAFSecurityRuleRead(d, meta);
}

base::Status resourceWAFSecurityRuleDelete(tf::ResourceData& d, const tf::Meta& meta) {
  std::string rule_id = d.GetString("rule_id");
  int64_t site_id = d.GetInt("site_id");
  base::Logf("[INFO] Resetting Tessaro WAF Rule rule_id (%s) on site_id (%d)\n", rule_id, site_id);
  if (const FamilyRow* f = FamilyOf(rule_id)) {
    // at() throws for a missing key, so each rule ID that WAFRuleFamilyOf assigns to a family
    // needs a row in ResetValues.
    const Values& v = ResetValues().at(rule_id);
    Answer<SiteStatusResponse> res = Configure(meta, site_id, rule_id, v);
    // A site that is gone took its rules along.
    if (SiteGone(res.record)) return DropGoneSite(d, std::to_string(site_id), res.status);
    // Returning here leaves the ID set, so the resource is still tracked and the reset can be
    // tried again.
    if (!res.ok()) {
      LogFailure(f->reset_error_fmt, *f, rule_id, v, site_id, res.status.message());
      return res.status;
    }
  }
  // Reached after a successful reset and also, with no request sent, for a rule ID outside the
  // families.
  d.SetId("");
  base::Logf("[INFO] RESET Tessaro WAF Rule for id: %s\n", rule_id);
  return {};
}

}  // namespace

tf::Resource resourceWAFSecurityRule() {
  // All five value attributes are optional strings, including the threshold and the two switches,
  // because create passes them on as text. Their names must match kValueAttrs, by which create and
  // read look them up.
  auto text = [](const char* name, const char* description) {
    return tf::Attribute{
        .name = name, .type = tf::ValueType::kString, .optional = true, .description = description};
  };
  tf::Resource r;
  r.attributes = {
      {.name = "site_id",
       .type = tf::ValueType::kInt,
       .required = true,
       .force_new = true,
       .description = "Numeric identifier of the site to operate on."},
      {.name = "rule_id",
       .type = tf::ValueType::kString,
       .required = true,
       .force_new = true,
       .description = "The identifier of the WAF rule, e.g api.threats.cross_site_scripting."},
      text("security_rule_action",
           "The action that should be taken when a threat is detected, for example: "
           "api.threats.action.block_ip."),
      text("activation_mode",
           "The mode of activation for ddos on a site. Possible values: off, auto, on."),
      text("ddos_traffic_threshold",
           "Consider site to be under DDoS if the request rate is above this threshold. The valid "
           "values are 10, 20, 50, 100, 200, 500, 750, 1000, 2000, 3000, 4000, 5000."),
      text("block_bad_bots", "Whether or not to block bad bots. Possible values: true, false."),
      text("challenge_suspected_bots",
           "Whether or not to send a challenge to clients that are suspected to be bad bots "
           "(CAPTCHA for example). Possible values: true, false."),
  };
  r.create = resourceWAFSecurityRuleCreate;
  r.read = resourceWAFSecurityRuleRead;
  // Create only sets values on a rule by its ID, so the same call serves for a change. Both
  // identifying attributes force a replacement, which leaves only the value attributes to an
  // update.
  r.update = resourceWAFSecurityRuleCreate;
  r.del = resourceWAFSecurityRuleDelete;
  r.importer = tf::Importer{.state = ImportSiteRule};
  r.identity = tf::Identity{
      .attributes = {SiteIdentity(), TextIdentity("rule_id", "rule_id", kRuleIdentityDescription)}};
  return r;
}

}  // namespace tessaro
