// tessaro_acl_security_rule: the values of one access-control rule of a site.
// Create and update send the rule's values; destroy sends them empty, which
// clears the rule. The site and the rule themselves are never added or
// removed here. The site and the rule name the object: a change of either is
// a replacement, so the rule named before is cleared.
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "base/format.h"
#include "base/log.h"
#include "tessaro/api/client.h"
#include "tessaro/api/security_rule.h"
#include "tessaro/diff_suppress_funcs.h"
#include "tessaro/provider.h"
#include "tessaro/resource_common.h"
#include "tessaro/resource_reads.h"

namespace tessaro {

namespace {

// What the read writes back for each kind: attribute and its text from the
// service's rule (list items joined with ",", in the service's order).
struct ReadBack {
  const char* attr;
  std::string (*text)(const ACLRule&);
};

std::string JoinURLs(const std::vector<RuleURL>& urls, std::string RuleURL::*member) {
  std::vector<std::string> pieces;
  for (const RuleURL& u : urls) pieces.push_back(u.*member);
  return base::Join(pieces, ",");
}

const std::map<ACLRuleKind, std::vector<ReadBack>>& ReadBacks() {
  static const auto* kReadBacks = new std::map<ACLRuleKind, std::vector<ReadBack>>{
      {ACLRuleKind::kIps, {{"ips", [](const ACLRule& r) { return base::Join(r.Ips, ","); }}}},
      {ACLRuleKind::kUrls,
       {{"urls", [](const ACLRule& r) { return JoinURLs(r.Urls, &RuleURL::Value); }},
        {"url_patterns", [](const ACLRule& r) { return JoinURLs(r.Urls, &RuleURL::Pattern); }}}},
      {ACLRuleKind::kCountries,
       {{"countries", [](const ACLRule& r) { return base::Join(r.Geo.Countries, ","); }},
        {"continents", [](const ACLRule& r) { return base::Join(r.Geo.Continents, ","); }}}},
  };
  return *kReadBacks;
}

}  // namespace

bool FillACLSecurityRule(const SiteSecurity& security, tf::ResourceData& d) {
  const std::string rule_id = d.GetString("rule_id");
  for (const ACLRule& rule : security.Acls.Rules) {
    if (rule.ID != rule_id) continue;
    if (std::optional<ACLRuleKind> kind = ACLRuleKindOf(rule_id)) {
      for (const ReadBack& r : ReadBacks().at(*kind)) d.Set(r.attr, r.text(rule));
    }
    return true;
  }
  return false;
}

namespace {

base::Status resourceACLSecurityRuleRead(tf::ResourceData& d, const tf::Meta& meta) {
  std::string rule_id = d.GetString("rule_id");
  base::Logf("[INFO] Reading Tessaro ACL Rule for id: %s\n", rule_id);
  int64_t site_id = d.GetInt("site_id");
  Answer<SiteStatusResponse> status = ClientOf(meta).SiteStatus("acl-rule-read", site_id);
  if (SiteGone(status.record)) return DropGoneSite(d, std::to_string(site_id), status.status);
  if (!status.ok()) {
    base::Logf("[ERROR] Could not read Tessaro ACL Rule for id: %s, %s\n", rule_id,
               status.status.message());
    return status.status;
  }
  if (FillACLSecurityRule(status.record->Security, d)) {
    base::Logf("[INFO] Read Tessaro ACL Rule for id: %s\n", rule_id);
    return {};
  }
  return DropGoneObject(
      d, "[INFO] Tessaro ACL Security Rule ID %s for Site ID %d has already been deleted: %s\n",
      rule_id, site_id);
}

// Update runs the same steps: the rule's values are sent whole each time.
base::Status resourceACLSecurityRuleCreate(tf::ResourceData& d, const tf::Meta& meta) {
  std::string rule_id = d.GetString("rule_id");
  base::Logf("[INFO] Creating Tessaro ACL Rule for id: %s\n", rule_id);
  Answer<SiteStatusResponse> res = ClientOf(meta).ConfigureACLSecurityRule(
      d.GetInt("site_id"), rule_id, d.GetString("continents"), d.GetString("countries"),
      d.GetString("ips"), d.GetString("urls"), d.GetString("url_patterns"));
  if (!res.ok()) {
    base::Logf("[ERROR] Could not create Tessaro ACL Rule for id: %s, %s\n", rule_id,
               res.status.message());
    return res.status;
  }
  d.SetId(rule_id);
  base::Logf("[INFO] Created Tessaro ACL Rule for id: %s\n", rule_id);
  return resourceACLSecurityRuleRead(d, meta);
}

// Empty values clear the rule; the countries rule is then sent without
// countries and continents at all. A site that is gone took its rules along.
base::Status resourceACLSecurityRuleDelete(tf::ResourceData& d, const tf::Meta& meta) {
  std::string rule_id = d.GetString("rule_id");
  base::Logf("[INFO] Deleting Tessaro ACL Rule for id: %s\n", rule_id);
  int64_t site_id = d.GetInt("site_id");
  Answer<SiteStatusResponse> res =
      ClientOf(meta).ConfigureACLSecurityRule(site_id, rule_id, "", "", "", "", "");
  if (SiteGone(res.record)) return DropGoneSite(d, std::to_string(site_id), res.status);
  if (!res.ok()) {
    base::Logf("[ERROR] Could not delete Tessaro ACL Rule for id: %s, %s\n", rule_id,
               res.status.message());
    return res.status;
  }
  d.SetId("");
  base::Logf("[INFO] Deleted Tessaro ACL Rule for id: %s\n", rule_id);
  return {};
}

}  // namespace

tf::Resource resourceACLSecurityRule() {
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
       .description = "The id of the acl, e.g api.acl.blacklisted_ips."},
      CommaListAttribute("continents", "A comma separated list of continent codes."),
      CommaListAttribute("countries", "A comma separated list of country codes."),
      CommaListAttribute("ips",
                         "A comma separated list of IPs or IP ranges, e.g: 192.168.1.1, "
                         "192.168.1.1-192.168.1.100 or 192.168.1.1/24."),
      CommaListAttribute(
          "urls",
          "A comma separated list of resource paths. NOTE: this is a 1:1 list with url_patterns "
          "e.q:  urls = \"Test,/Values\" url_patterns = \"CONTAINS,PREFIX\""),
      CommaListAttribute(
          "url_patterns",
          "The patterns should be in accordance with the matching urls sent by the urls "
          "parameter. Options: CONTAINS | EQUALS | PREFIX | SUFFIX | NOT_EQUALS | NOT_CONTAIN | "
          "NOT_PREFIX | NOT_SUFFIX"),
      // Kept in the state as configured; never sent and never read back.
      CommaListAttribute("client_apps", "The client apps"),
  };
  r.create = resourceACLSecurityRuleCreate;
  r.read = resourceACLSecurityRuleRead;
  r.update = resourceACLSecurityRuleCreate;
  r.del = resourceACLSecurityRuleDelete;
  r.importer = tf::Importer{.state = ImportSiteRule};
  r.identity = tf::Identity{
      .attributes = {SiteIdentity(), TextIdentity("rule_id", "rule_id", kRuleIdentityDescription)}};
  return r;
}

}  // namespace tessaro
