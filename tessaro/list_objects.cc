/*
 * Turns fetched site and data center records into listed objects, without sending any request
 * itself. For rules, exceptions, data centers and servers, the path is the same: skip IDs that are
 * unusable or already seen, set the identifying attributes on a new handle, then let a Fill
 * function find the object in the whole record and write the rest. The identifiers must be set
 * before the fill, since the handle is all that tells it which object is meant. A false result
 * from the fill drops the object. A site needs no search, so its record gives exactly one object.
 */
#include "tessaro/list_objects.h"

#include <set>
#include <utility>

#include "tessaro/resource_reads.h"

namespace tessaro {

namespace {

// A part of an import ID: split at "/", it must come back whole and not empty.
bool Nameable(const std::string& part) {
  // The parts of an import ID are joined with "/", so a rule ID "a/b" on site 42 would give
  // "42/a/b", which reads as three parts instead of two.
  return !part.empty() && part.find('/') == std::string::npos;
}

std::string NameOr(const std::string& name, const std::string& id) {
  return name.empty() ? id : name;
}

// What the importer of a rule resource leaves: site_id and rule_id set, the
// resource ID the import ID.
tf::ResourceData RuleHandle(const tf::Resource& resource, int64_t site_id,
                            const std::string& rule_id, std::string id) {
  tf::ResourceData d(&resource.attributes, {}, std::move(id));
  d.Set("site_id", site_id);
  d.Set("rule_id", rule_id);
  return d;
}

// One non-empty list of the four is enough. A rule that has only exceptions does not count here,
// yet AddExceptions still considers those exceptions, as it does not ask for values on the rule.
bool HoldsValues(const ACLRule& rule) {
  return !rule.Ips.empty() || !rule.Urls.empty() || !rule.Geo.Countries.empty() ||
         !rule.Geo.Continents.empty();
}

// One object per rule ID, from the first rule of that ID (the one the read
// finds), when `wanted` says so.
template <class Rule, class Wanted>
std::vector<ListedObject> RuleObjects(const tf::Resource& resource, int64_t site_id,
                                      const std::vector<Rule>& rules, const SiteSecurity& security,
                                      bool (*fill)(const SiteSecurity&, tf::ResourceData&),
                                      Wanted wanted) {
  std::vector<ListedObject> out;
  std::set<std::string> seen;
  for (const Rule& rule : rules) {
    // The insert comes first on purpose: the first rule of an ID claims it even when `wanted` then
    // refuses that rule. If the first of two rules with one ID holds no IPs and the second holds
    // one, neither is listed, because the read would look at the first.
    if (!seen.insert(rule.ID).second || !Nameable(rule.ID) || !wanted(rule)) continue;
    tf::ResourceData d =
        RuleHandle(resource, site_id, rule.ID, std::to_string(site_id) + "/" + rule.ID);
    if (fill(security, d)) out.push_back({NameOr(rule.Name, rule.ID), std::move(d)});
  }
  return out;
}

// Works on one rule list and adds to the caller's `seen` and `out`, so several lists can share
// them. Unlike RuleObjects it does not skip a repeated rule ID: a later rule of the same ID can
// still bring exception IDs not seen before.
template <class Rule>
void AddExceptions(const tf::Resource& resource, int64_t site_id, const std::vector<Rule>& rules,
                   const SiteSecurity& security, std::set<std::pair<std::string, int64_t>>* seen,
                   std::vector<ListedObject>* out) {
  for (const Rule& rule : rules) {
    if (!Nameable(rule.ID)) continue;
    for (const RuleException& exception : rule.Exceptions) {
      // The key is the pair, because exception 77 under two different rules is two objects.
      if (!seen->insert({rule.ID, exception.ID}).second) continue;
      std::string id = std::to_string(exception.ID);
      // The resource ID is the exception ID alone, such as "77"; the rule is known only from the
      // rule_id attribute.
      tf::ResourceData d = RuleHandle(resource, site_id, rule.ID, id);
      // The read looks for the exception where its rule ID says; one listed
      // elsewhere, or without values, it would not find.
      if (FillSecurityRuleException(security, d)) {
        out->push_back({rule.ID + " exception " + id, std::move(d)});
      }
    }
  }
}

}  // namespace

ListedObject SiteObject(const tf::Resource& resource, const SiteStatusResponse& site) {
  tf::ResourceData d(&resource.attributes, {}, std::to_string(site.SiteID));
  FillSite(site, d);
  return {site.Domain, std::move(d)};
}

std::vector<ListedObject> ACLSecurityRuleObjects(const tf::Resource& resource, int64_t site_id,
                                                 const SiteStatusResponse& status) {
  return RuleObjects(resource, site_id, status.Security.Acls.Rules, status.Security,
                     FillACLSecurityRule, HoldsValues);
}

std::vector<ListedObject> WAFSecurityRuleObjects(const tf::Resource& resource, int64_t site_id,
                                                 const SiteStatusResponse& status) {
  // The predicate accepts every rule, so only a repeated ID, an unusable ID or a failed fill keeps
  // a WAF rule out.
  return RuleObjects(resource, site_id, status.Security.Waf.Rules, status.Security,
                     FillWAFSecurityRule, [](const WAFRule&) { return true; });
}

std::vector<ListedObject> SecurityRuleExceptionObjects(const tf::Resource& resource,
                                                       int64_t site_id,
                                                       const SiteStatusResponse& status) {
  std::vector<ListedObject> out;
  // Shared by both calls below, so a pair found among the ACL rules is not listed again from the
  // WAF rules.
  std::set<std::pair<std::string, int64_t>> seen;
  AddExceptions(resource, site_id, status.Security.Acls.Rules, status.Security, &seen, &out);
  AddExceptions(resource, site_id, status.Security.Waf.Rules, status.Security, &seen, &out);
  return out;
}

std::vector<ListedObject> DataCenterObjects(const tf::Resource& resource,
                                            const std::string& site_id,
                                            const DataCenterListResponse& list) {
  std::vector<ListedObject> out;
  std::set<std::string> seen;
  for (const DataCenter& dc : list.DCs) {
    if (!Nameable(dc.ID) || !seen.insert(dc.ID).second) continue;
    tf::ResourceData d(&resource.attributes, {}, dc.ID);
    // The data center types hold site_id as text, whereas RuleHandle sets it as a number.
    d.Set("site_id", site_id);
    if (!FillDataCenter(list, d)) continue;
    std::string name = NameOr(d.GetString("name"), dc.ID);
    out.push_back({std::move(name), std::move(d)});
  }
  return out;
}

std::vector<ListedObject> DataCenterServerObjects(const tf::Resource& resource,
                                                  const std::string& site_id,
                                                  const DataCenterListResponse& list,
                                                  const std::string& dc_id) {
  std::vector<ListedObject> out;
  std::set<std::pair<std::string, std::string>> seen;
  for (const DataCenter& dc : list.DCs) {
    // Skipping the data center skips its servers too: without a usable data center ID they could
    // not be imported either.
    if (!Nameable(dc.ID) || (!dc_id.empty() && dc.ID != dc_id)) continue;
    for (const DataCenterServer& server : dc.Servers) {
      if (!Nameable(server.ID) || !seen.insert({dc.ID, server.ID}).second) continue;
      tf::ResourceData d(&resource.attributes, {}, server.ID);
      d.Set("site_id", site_id);
      d.Set("dc_id", dc.ID);
      if (!FillDataCenterServer(list, d)) continue;
      std::string name = NameOr(d.GetString("server_address"), server.ID);
      out.push_back({std::move(name), std::move(d)});
    }
  }
  return out;
}

}  // namespace tessaro
