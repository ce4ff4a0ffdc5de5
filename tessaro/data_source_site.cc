// The tessaro_site data source: one site as "sites/status" describes it, to
// use its DNS instructions elsewhere or assert its status in a check block.
// Its ID is the site ID.
#include <string>
#include <vector>

#include "framework/resource_data.h"
#include "tessaro/api/client.h"
#include "tessaro/api/site.h"
#include "tessaro/provider.h"
#include "tessaro/resource_common.h"

namespace tessaro {

namespace {

using tf::ValueType;
using Element = tf::ResourceData::Element;

// Serves both the records to create and the original ones, so the two lists have the same shape.
// Order is kept, and no records give an empty list.
std::vector<Element> DNSElements(const std::vector<DNSInstruction>& records) {
  std::vector<Element> out;
  for (const DNSInstruction& r : records) {
    // The keys must stay in step with DNSRecordAttributes, which declares the same three names for
    // the schema.
    out.push_back(
        {.attrs = {
             {"record_name", r.DNSRecordName}, {"type", r.SetTypeTo}, {"values", r.SetDataTo}}});
  }
  return out;
}

// Fetches the site once and flattens the nested answer into top-level attributes, each under a
// name that dataSourceSite declares.
base::Status dataSourceSiteRead(tf::ResourceData& d, const tf::Meta& meta) {
  int64_t site_id = d.GetInt("site_id");
  // A site the service does not know is an error (code 9413 in the text),
  // not an empty result.
  Answer<SiteStatusResponse> status = ClientOf(meta).SiteStatus("", site_id);
  // Nothing has been written to `d` at this point, so a failed request leaves neither an ID nor
  // part of the attributes behind.
  if (!status.ok()) return status.status;
  // A reference into `status`, not a copy; it holds as long as that local does, which is to the
  // end of the function.
  const SiteStatusResponse& site = *status.record;
  // The ID is text while the attribute is a number: site 42 gets the ID "42".
  d.SetId(std::to_string(site_id));
  d.Set("domain", site.Domain);
  d.Set("status", site.Status);
  d.Set("account_id", site.AccountID);
  d.Set("acceleration_level", site.AccelerationLevel);
  d.Set("active", site.Active);
  d.Set("display_name", site.DisplayName);
  d.Set("site_creation_date", site.SiteCreationDate);
  d.Set("ips", site.Ips);
  d.SetList("dns", DNSElements(site.DNS));
  d.SetList("original_dns", DNSElements(site.OriginalDNS));
  // These two come from the origin server's part of the TLS data, two levels down in the answer;
  // the attribute names carry that path instead of a nested object.
  d.Set("ssl_origin_detected", site.Ssl.OriginServer.Detected);
  d.Set("ssl_detection_status", site.Ssl.OriginServer.DetectionStatus);
  std::vector<std::string> acl_ids;
  // Only the identifiers of the ACL rules are kept, as a plain string list, whereas the WAF rules
  // below become objects because their action is exposed too.
  for (const ACLRule& rule : site.Security.Acls.Rules) acl_ids.push_back(rule.ID);
  d.Set("acl_rule_ids", acl_ids);
  std::vector<Element> waf;
  // One element for each rule in the answer's order, so two rules with the same action stay
  // separate entries.
  for (const WAFRule& rule : site.Security.Waf.Rules) {
    waf.push_back({.attrs = {{"rule_id", rule.ID}, {"action", rule.Action}}});
  }
  d.SetList("waf_rules", waf);
  return {};
}

// Returns a fresh list for each call; `dns` and `original_dns` both take their nested attributes
// from here, so a field added here also needs a value in DNSElements.
std::vector<tf::Attribute> DNSRecordAttributes() {
  return {ComputedAttribute("record_name", ValueType::kString, "The name of the record to create."),
          ComputedAttribute("type", ValueType::kString, "The record type (A, CNAME, ...)."),
          ComputedAttribute("values", ValueType::kStringList, "The values the record is to hold.")};
}

}  // namespace

// Declares the schema and attaches the read function. The types follow what the read stores: DNS
// records and WAF rules are object lists, addresses and ACL identifiers string lists. `site_id` is
// the sole input and is an integer, unlike the string of the same name in tessaro_data_centers.
tf::DataSource dataSourceSite() {
  tf::DataSource ds;
  ds.attributes = {
      {.name = "site_id",
       .type = ValueType::kInt,
       .required = true,
       .description = "Numeric identifier of the site."},
      ComputedAttribute("domain", ValueType::kString, "The site's domain name."),
      ComputedAttribute("status", ValueType::kString,
                        "The site's status, e.g. pending-dns-changes or fully_configured."),
      ComputedAttribute("account_id", ValueType::kInt, "Numeric identifier of the site's account."),
      ComputedAttribute("acceleration_level", ValueType::kString, "none, standard or aggressive."),
      ComputedAttribute("active", ValueType::kString, "active or bypass."),
      ComputedAttribute("display_name", ValueType::kString, "The site's display name."),
      ComputedAttribute("site_creation_date", ValueType::kInt,
                        "Numeric representation of the site creation date."),
      ComputedAttribute("ips", ValueType::kStringList, "The origin IP addresses of the site."),
      ComputedAttribute("dns", ValueType::kObjectList, "The DNS records to create for the site.",
                        DNSRecordAttributes()),
      ComputedAttribute("original_dns", ValueType::kObjectList,
                        "The site's DNS records before it was onboarded.", DNSRecordAttributes()),
      ComputedAttribute("ssl_origin_detected", ValueType::kBool,
                        "Whether the origin server was detected to serve TLS."),
      ComputedAttribute("ssl_detection_status", ValueType::kString,
                        "The state of the origin's TLS detection."),
      ComputedAttribute("acl_rule_ids", ValueType::kStringList,
                        "The identifiers of the site's ACL rules, e.g. api.acl.blacklisted_ips."),
      ComputedAttribute(
          "waf_rules", ValueType::kObjectList, "The site's WAF rules and their actions.",
          {ComputedAttribute("rule_id", ValueType::kString,
                             "The rule's identifier, e.g. api.threats.sql_injection."),
           ComputedAttribute("action", ValueType::kString, "The rule's action.")}),
  };
  ds.read = dataSourceSiteRead;
  return ds;
}

}  // namespace tessaro
