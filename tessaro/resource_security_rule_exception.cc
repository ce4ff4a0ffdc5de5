// tessaro_security_rule_exception: one exception (a whitelist, to the
// service) of one security rule of one site. The resource ID is the
// exception's whitelist ID. An exception cannot move: a change of its site or
// rule is a replacement (deleted where it was, added where it is to be).
#include <map>
#include <set>
#include <string>
#include <vector>

#include "base/log.h"
#include "tessaro/api/client.h"
#include "tessaro/api/security_rule_exception.h"
#include "tessaro/api/site.h"
#include "tessaro/diff_suppress_funcs.h"
#include "tessaro/provider.h"
#include "tessaro/resource_common.h"
#include "tessaro/resource_reads.h"

namespace tessaro {

namespace {

// Manages one exception of a site's security rule through the service client, with the handle as
// the only state passed between steps. The handle's site_id and rule_id say where the exception
// lives, and the resource ID, read as a decimal integer, says which one it is. Create and update
// both end in the read, so the state they leave is the one the read settles on. A site or an
// exception that the read cannot find empties the resource ID. The function at the end binds the
// callbacks, the attributes and the importer into one resource.
constexpr char kWhitelistIDDescription[] =
    "The id (an integer) of the whitelist to be set. This field is optional - in case no id is "
    "supplied, a new whitelist will be created.";

// The exception parameters, in the order the client operations take them.
const std::vector<std::string> kParameterNames = {
    "client_app_types", "client_apps", "countries",   "continents", "ips",
    "url_patterns",     "urls",        "user_agents", "parameters"};

// The attributes an update hands to the edit, by rule; the others go as "".
// The edit then sends only what the rule's exception parameters allow.
const std::map<std::string, std::set<std::string>> kUpdateAttributes = {
    {"api.acl.blacklisted_countries", {"client_app_types", "ips", "url_patterns", "urls"}},
    {"api.acl.blacklisted_ips",
     {"client_apps", "countries", "continents", "ips", "url_patterns", "urls"}},
    {"api.acl.blacklisted_urls",
     {"client_apps", "countries", "continents", "ips", "url_patterns", "urls"}},
    {"api.threats.backdoor",
     {"client_apps", "countries", "continents", "ips", "url_patterns", "urls", "user_agents",
      "parameters"}},
    {"api.threats.bot_access_control", {"ips", "url_patterns", "urls", "user_agents"}},
    {"api.threats.cross_site_scripting",
     {"client_apps", "countries", "continents", "url_patterns", "urls", "parameters"}},
    {"api.threats.ddos", {"client_apps", "countries", "continents", "ips", "url_patterns", "urls"}},
    {"api.threats.illegal_resource_access",
     {"client_apps", "countries", "continents", "ips", "url_patterns", "urls", "parameters"}},
    {"api.threats.remote_file_inclusion",
     {"client_apps", "countries", "continents", "ips", "url_patterns", "urls", "user_agents",
      "parameters"}},
    {"api.threats.sql_injection",
     {"client_apps", "countries", "continents", "ips", "url_patterns", "urls"}},
};

// Rules whose exceptions the site lists among its ACL rules; every other rule
// is a WAF rule.
const std::set<std::string> kACLRules = {"api.acl.blacklisted_countries",
                                         "api.acl.blacklisted_urls", "api.acl.blacklisted_ips"};

// The nine comma lists must carry the same names as kParameterNames, because Parameters fetches
// them from the handle by those strings and FindException writes back by attribute name. Renaming
// one means changing kParameterNames and kUpdateAttributes with it.
std::vector<tf::Attribute> Attributes() {
  return {
      {.name = "site_id",
       .type = tf::ValueType::kInt,
       .required = true,
       .force_new = true,
       .description = "Numeric identifier of the site to operate on."},
      {.name = "rule_id",
       .type = tf::ValueType::kString,
       .required = true,
       .force_new = true,
       .description = "The identifier of the security rule, e.g api.threats.cross_site_scripting."},
      CommaListAttribute("client_app_types", "A comma separated list of client application types,"),
      CommaListAttribute("client_apps", "A comma separated list of client application IDs."),
      CommaListAttribute("countries", "A comma separated list of country codes."),
      CommaListAttribute("continents", "A comma separated list of continent codes."),
      CommaListAttribute("ips",
                         "A comma separated list of IPs or IP ranges, e.g: 192.168.1.1, "
                         "192.168.1.1-192.168.1.100 or 192.168.1.1/24"),
      CommaListAttribute(
          "url_patterns",
          "A comma separated list of url patterns. One of: contains | equals | prefix | suffix | "
          "not_equals | not_contain | not_prefix | not_suffix. The patterns should be in "
          "accordance with the matching urls sent by the urls parameter."),
      CommaListAttribute(
          "urls",
          "A comma separated list of resource paths, such as /home or /admin/index.html; a full "
          "web address is not a resource path. Percent-encode each URL on its own, as RFC 3986 "
          "section 2.1 describes. An empty list removes all URLs."),
      CommaListAttribute("user_agents", "A comma separated list of encoded user agents."),
      CommaListAttribute("parameters", "A comma separated list of encoded parameters."),
      {.name = "whitelist_id",
       .type = tf::ValueType::kString,
       .optional = true,
       .description = kWhitelistIDDescription},
      {.name = "exception_id_only",
       .type = tf::ValueType::kString,
       .optional = true,
       .description = kWhitelistIDDescription},
  };
}

// The nine parameters; only those in `pass` (all when null) are taken from
// the handle, the others are "".
std::vector<std::string> Parameters(const tf::ResourceData& d,
                                    const std::set<std::string>* pass = nullptr) {
  // The result has one entry per name in kParameterNames, in that order, because the callers pass
  // p[0] to p[8] by position. For api.threats.bot_access_control an update gets "" for the first
  // four, then ips, url_patterns, urls and user_agents, then "" for parameters; a configured
  // client_app_types is blanked.
  std::vector<std::string> out;
  for (const std::string& name : kParameterNames) {
    // A name outside `pass` keeps its place as an empty string; leaving it out would shift the
    // later values into the wrong arguments.
    out.push_back(pass == nullptr || pass->count(name) ? d.GetString(name) : "");
  }
  return out;
}

// Looks for the exception among the rules named rule_id (ACL or WAF rules);
// it counts as found only when it has values. The service names the
// exception's first value: when that name is one of this resource's
// attributes, the attribute takes the value's name text.
template <class Rule>
bool FindException(const std::vector<Rule>& rules, const std::string& rule_id, int64_t whitelist_id,
                   tf::ResourceData& d) {
  // The search runs to the end instead of stopping at a match. If several entries carry the same
  // whitelist ID, each one writes its value, and for the same attribute the last one listed
  // stands.
  bool found = false;
  for (const Rule& rule : rules) {
    // The comparison is exact, case included: API.THREATS.DDOS does not match a listed
    // api.threats.ddos.
    if (rule.ID != rule_id) continue;
    for (const RuleException& exception : rule.Exceptions) {
      // Entries without values have to be skipped before front() is called below, which is
      // undefined on an empty vector.
      if (exception.ID != whitelist_id || exception.Values.empty()) continue;
      d.Set(exception.Values.front().ID, exception.Values.front().Name);
      found = true;
    }
  }
  return found;
}

}  // namespace

bool FillSecurityRuleException(const SiteSecurity& security, tf::ResourceData& d) {
  const std::string rule_id = d.GetString("rule_id");
  // Text that is not a decimal integer gives 0 instead of an error, so the ID
  // "42/api.threats.ddos" makes the search look for an exception with ID 0.
  const int64_t whitelist_id = base::ParseInt64Or0(d.Id());
  // The rule's name alone decides which list is searched. An api.acl.blacklisted_ips exception
  // that the service lists under the WAF rules is therefore not found, and there is no second
  // attempt in the other list.
  return kACLRules.count(rule_id) ? FindException(security.Acls.Rules, rule_id, whitelist_id, d)
                                  : FindException(security.Waf.Rules, rule_id, whitelist_id, d);
}

namespace {

// Makes one listing request and lets FillSecurityRuleException pick the exception that the handle
// names. A gone site or a missing exception empties the resource ID and returns ok; another
// failure returns its status and leaves the ID alone, so a passing service error does not make the
// resource look deleted.
base::Status resourceSecurityRuleExceptionRead(tf::ResourceData& d, const tf::Meta& meta) {
  int64_t site_id = d.GetInt("site_id");
  std::string site_text = std::to_string(site_id);
  std::string rule_id = d.GetString("rule_id");
  int64_t whitelist_id = base::ParseInt64Or0(d.Id());
  base::Logf("[INFO] Reading Tessaro security rule exception whitelist_id (%d) on rule_id (%s) \n",
             whitelist_id, rule_id);

  Answer<SiteStatusResponse> list = ClientOf(meta).ListSecurityRuleExceptions(site_text, rule_id);
  // This check has to come before the one on ok(): the answer for a gone site carries a failed
  // status too, and would otherwise be returned as an error instead of dropping the resource.
  if (SiteGone(list.record)) return DropGoneSite(d, site_text, list.status);
  if (!list.ok()) {
    base::Logf(
        "[ERROR] Could not read Tessaro security rule exception whitelist_id (%d) on rule_id (%s) "
        "%s\n",
        whitelist_id, rule_id, list.status.message());
    return list.status;
  }

  if (!FillSecurityRuleException(list.record->Security, d)) {
    base::Logf(
        "[ERROR] Read Tessaro security rule exception failed, exception not found: whitelist_id "
        "(%d) and rule_id (%s) on site_id (%d)\n",
        whitelist_id, rule_id, site_id);
    // Absence is reported through the empty ID and not as an error. Create and update return this
    // status as their own, so an error here would make them fail as well.
    d.SetId("");
    return {};
  }
  base::Logf(
      "[INFO] Read Tessaro security rule exception whitelist_id (%d) and rule_id (%s) on site_id "
      "(%d)\n",
      whitelist_id, rule_id, site_id);
  return {};
}

// Adds the exception, stores the ID that the service assigned and reads the result back. A failed
// add returns before the ID is set, so the handle does not claim an exception that was not
// created.
base::Status resourceSecurityRuleExceptionCreate(tf::ResourceData& d, const tf::Meta& meta) {
  std::string rule_id = d.GetString("rule_id");
  int64_t site_id = d.GetInt("site_id");
  base::Logf(
      "[INFO] Configuring Tessaro Security Rule Exception for rule_id (%s) on site_id (%d)\n",
      rule_id, site_id);
  // No filter is passed, so the add receives the parameters as configured, including a
  // client_app_types that an update of the same rule might blank.
  std::vector<std::string> p = Parameters(d);
  base::Result<SecurityRuleExceptionCreateResponse> added = ClientOf(meta).AddSecurityRuleException(
      site_id, rule_id, p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], p[8]);
  if (!added.ok()) {
    base::Logf(
        "[ERROR] Could not create Tessaro security rule exception for rule_id (%s) on site_id "
        "(%d), %s\n",
        rule_id, site_id, added.error());
    return added.status();
  }
  // The ID must be on the handle before the read below, which takes the whitelist ID from there
  // and not from an argument.
  d.SetId(added->ExceptionID);
  base::Logf("[INFO] Created Tessaro security rule exception for rule_id (%s) on site_id (%d)\n",
             rule_id, site_id);
  // If this read fails with a service error, create returns that error but the new ID stays on the
  // handle, so the exception that now exists is not lost from the state.
  return resourceSecurityRuleExceptionRead(d, meta);
}

// Edits the exception in place under its existing whitelist ID and then reads it back. A failed
// edit returns at once, without the read and with the resource ID unchanged.
base::Status resourceSecurityRuleExceptionUpdate(tf::ResourceData& d, const tf::Meta& meta) {
  std::string rule_id = d.GetString("rule_id");
  std::string whitelist_id = d.Id();
  int64_t site_id = d.GetInt("site_id");
  base::Logf("[INFO] Updating Tessaro security rule exception for rule_id (%s) on site_id (%d)\n",
             rule_id, site_id);
  // A rule without a row skips the edit and goes straight to the read. A rule added to the
  // service's set therefore needs a row here before its changes are sent.
  auto row = kUpdateAttributes.find(rule_id);
  if (row != kUpdateAttributes.end()) {
    std::vector<std::string> p = Parameters(d, &row->second);
    base::Result<SiteStatusResponse> edited = ClientOf(meta).EditSecurityRuleException(
        site_id, rule_id, p[0], p[1], p[2], p[3], p[4], p[5], p[6], p[7], p[8], whitelist_id);
    if (!edited.ok()) {
      base::Logf(
          "[ERROR] Could not update Tessaro security rule exception for rule_id (%s) on site_id "
          "(%d), %s\n",
          rule_id, site_id, edited.error());
      return edited.status();
    }
  }
  base::Logf("[INFO] Updated Tessaro security rule exception for rule_id (%s) on site_id (%d)\n",
             rule_id, site_id);
  return resourceSecurityRuleExceptionRead(d, meta);
}

// Deletes by whitelist ID and empties the resource ID once the service confirms it or reports the
// site gone. After another error the ID stays, so the delete can be repeated.
base::Status resourceSecurityRuleExceptionDelete(tf::ResourceData& d, const tf::Meta& meta) {
  std::string rule_id = d.GetString("rule_id");
  std::string whitelist_id = d.Id();
  int64_t site_id = d.GetInt("site_id");
  base::Logf(
      "[INFO] Deleting Tessaro security rule exception whitelist_id (%s) for rule_id (%s) on "
      "site_id (%d)\n",
      whitelist_id, rule_id, site_id);
  Answer<ExceptionDeleteResponse> del =
      ClientOf(meta).DeleteSecurityRuleException(site_id, rule_id, whitelist_id);
  // A site that is gone took its exceptions along.
  if (SiteGone(del.record)) return DropGoneSite(d, std::to_string(site_id), del.status);
  if (!del.ok()) {
    base::Logf(
        "[ERROR] Could not delete Tessaro security rule exception whitelist_id (%s) for rule_id "
        "(%s) on site_id (%d), %s\n",
        whitelist_id, rule_id, site_id, del.status.message());
    return del.status;
  }
  d.SetId("");
  return {};
}

// Import IDs: site_id/rule_id/whitelist_id names the exception; site_id/rule_id
// names only the rule, so the read that follows finds no exception (the
// whitelist ID reads as 0) and the import comes back empty.
base::Result<std::vector<tf::ResourceData>> resourceSecurityRuleExceptionImport(tf::ResourceData& d,
                                                                                const tf::Meta&) {
  // The braces hold the accepted numbers of parts: "42" and "1/2/3/4" are refused. This call also
  // puts site_id and rule_id on the handle, which the read needs later.
  base::Result<std::vector<std::string>> parts =
      ImportSiteRuleParts(d, {2, 3}, "cannot parse site_id %s as a 64-bit decimal integer");
  if (!parts.ok()) return parts.status();
  // With "-3/api.threats.ddos/17" the resource ID becomes "17". The two-part form has no third
  // element to take, so the handle keeps the whole import text as its ID.
  if (parts->size() == 3) d.SetId((*parts)[2]);
  return std::vector<tf::ResourceData>{d};
}

}  // namespace

// The identity's whitelist_id is tied to "id" and not to the attribute of the same name, because
// the callbacks keep the whitelist ID in the resource ID.
tf::Resource resourceSecurityRuleException() {
  return tf::Resource{
      .attributes = Attributes(),
      .create = resourceSecurityRuleExceptionCreate,
      .read = resourceSecurityRuleExceptionRead,
      .update = resourceSecurityRuleExceptionUpdate,
      .del = resourceSecurityRuleExceptionDelete,
      .importer = tf::Importer{resourceSecurityRuleExceptionImport},
      .identity =
          tf::Identity{.attributes = {SiteIdentity(),
                                      TextIdentity("rule_id", "rule_id", kRuleIdentityDescription),
                                      TextIdentity("whitelist_id", "id",
                                                   "Identifier of the exception at the service.")}},
  };
}

}  // namespace tessaro
