// tessaro_site: a web site onboarded to the service, its six site settings
// and the DNS records the user must create.
#include <string>
#include <vector>

#include "base/format.h"
#include "base/log.h"
#include "tessaro/api/client.h"
#include "tessaro/api/site.h"
#include "tessaro/provider.h"
#include "tessaro/resource_common.h"
#include "tessaro/resource_reads.h"

namespace tessaro {

// Copies one status answer into the attributes. Records are walked in answer order, so with
// several usable CNAME records, or several A records, the name kept is the last one's, while the
// values of all A records are gathered into one list. A name or CNAME value without a matching
// record keeps what it held before.
void FillSite(const SiteStatusResponse& site, tf::ResourceData& d) {
  d.Set("site_creation_date", site.SiteCreationDate);
  // After a pass-through import only the ID is known, and this is where the domain attribute gets
  // its value.
  d.Set("domain", site.Domain);
  std::vector<std::string> a_values;
  for (const DNSInstruction& dns : site.DNS) {
    // The type is compared exactly, so a lower-case cname does not match. The check for emptiness
    // must come before front(), which is undefined on an empty vector. Of several CNAME values
    // just the first is stored.
    if (dns.SetTypeTo == "CNAME" && !dns.SetDataTo.empty()) {
      d.Set("dns_cname_record_name", dns.DNSRecordName);
      d.Set("dns_cname_record_value", dns.SetDataTo.front());
    }
    if (dns.SetTypeTo == "A") {
      d.Set("dns_a_record_name", dns.DNSRecordName);
      // Appended rather than assigned: A records holding 1, 2 and then 3 give the list 1, 2, 3.
      a_values.insert(a_values.end(), dns.SetDataTo.begin(), dns.SetDataTo.end());
    }
  }
  // Set outside the loop, so an answer without A records stores an empty list and old addresses do
  // not linger.
  d.Set("dns_a_record_value", a_values);
}

namespace {

// Applied after the site was added, one UpdateSite call each, in this order;
// the attribute name is the service's parameter name.
const char* const kSiteSettings[] = {"active",        "acceleration_level",
                                     "seal_location", "domain_redirect_to_full",
                                     "remove_ssl",    "ignore_ssl"};

void validateDomain(const tf::AttrValue& value, const std::string& key,
                    std::vector<std::string>* warnings, std::vector<std::string>* errors) {
  const std::string* domain = std::get_if<std::string>(&value);
  // get_if yields null when the value holds another type; such a value is passed over without an
  // error.
  if (domain == nullptr || base::Split(*domain, ".").size() >= 3) return;
  errors->push_back(base::Format(
      "%s must be a fully qualified domain name (www.example.com, not example.com), got: %s",
      base::Quote(key), *domain));
}

// Flags and numeric identifiers are declared as strings too, so an unset one reads as the empty
// string, which the add call passes on and updateSiteSettings skips.
tf::Attribute Setting(const char* name, const char* description) {
  return {
      .name = name, .type = tf::ValueType::kString, .optional = true, .description = description};
}

// Sends every non-empty site setting; stops at the first failure.
base::Status updateSiteSettings(const tf::ResourceData& d, const Client& client, int64_t site_id) {
  for (const char* name : kSiteSettings) {
    std::string value = d.GetString(name);
    // Unset and set to empty look the same here; neither produces a request.
    if (value.empty()) continue;
    base::Logf("[INFO] Updating Tessaro site param (%s) with value (%s) for site_id: %d\n", name,
               value, site_id);
    base::Result<SiteUpdateResponse> updated =
        client.UpdateSite(std::to_string(site_id), name, value);
    if (!updated.ok()) {
      base::Logf(
          "[ERROR] Could not update Tessaro site param (%s) with value (%s) for "
          "site_id: %d %s\n",
          name, value, site_id, updated.error());
      // Settings sent before the failing one stay applied at the service; nothing is rolled back.
      // A later update starts again from the first setting.
      return updated.status();
    }
  }
  return {};
}

// Create and update end here too, so the computed attributes come from a fresh status answer in
// all three cases.
base::Status resourceSiteRead(tf::ResourceData& d, const tf::Meta& meta) {
  std::string domain = d.GetString("domain");
  // An ID that is not a decimal number becomes 0, and the request then goes out for site 0 instead
  // of failing here.
  int64_t site_id = base::ParseInt64Or0(d.Id());
  base::Logf("[INFO] Reading Tessaro site for domain: %s\n", domain);
  Answer<SiteStatusResponse> status = ClientOf(meta).SiteStatus(domain, site_id);
  // Must come before the general failure check: a site the service no longer knows clears the ID
  // and counts as a successful read, while other failures keep the ID and are returned.
  if (SiteGone(status.record)) return DropGoneSite(d, std::to_string(site_id), status.status);
  if (!status.ok()) {
    base::Logf("[ERROR] Could not read Tessaro site for domain: %s, %s\n", domain,
               status.status.message());
    return status.status;
  }
  FillSite(*status.record, d);
  base::Logf("[INFO] Read Tessaro site for domain: %s\n", domain);
  return {};
}

// Adds the site, sends its settings, then reads it back. The account, reference, email, IP and SSL
// arguments travel with the add call, not through updateSiteSettings.
base::Status resourceSiteCreate(tf::ResourceData& d, const tf::Meta& meta) {
  const Client& client = ClientOf(meta);
  std::string domain = d.GetString("domain");
  base::Logf("[INFO] Creating Tessaro site for domain: %s\n", domain);
  base::Result<SiteAddResponse> added = client.AddSite(
      domain, d.GetString("account_id"), d.GetString("ref_id"),
      d.GetString("send_site_setup_emails"), d.GetString("site_ip"), d.GetString("force_ssl"));
  if (!added.ok()) {
    base::Logf("[ERROR] Could not create Tessaro site for domain: %s, %s\n", domain, added.error());
    return added.status();
  }
  // Set before the settings go out, so that a failing setting still leaves
  // the site recorded.
  d.SetId(std::to_string(added->SiteID));
  base::Logf("[INFO] Created Tessaro site for domain: %s\n", domain);
  // A failing setting returns before the read, so the ID is set but the computed attributes are
  // not yet filled.
  if (base::Status st = updateSiteSettings(d, client, added->SiteID); !st.ok()) return st;
  return resourceSiteRead(d, meta);
}

// Every non-empty setting is sent again, changed or not; a setting changed
// to empty sends nothing.
base::Status resourceSiteUpdate(tf::ResourceData& d, const tf::Meta& meta) {
  int64_t site_id = base::ParseInt64Or0(d.Id());
  if (base::Status st = updateSiteSettings(d, ClientOf(meta), site_id); !st.ok()) return st;
  return resourceSiteRead(d, meta);
}

// Unlike the read, this has no special case for a site that is already gone: the service's error
// is returned and the ID stays.
base::Status resourceSiteDelete(tf::ResourceData& d, const tf::Meta& meta) {
  std::string domain = d.GetString("domain");
  int64_t site_id = base::ParseInt64Or0(d.Id());
  base::Logf("[INFO] Deleting Tessaro site for domain: %s\n", domain);
  if (base::Status st = ClientOf(meta).DeleteSite(domain, site_id); !st.ok()) {
    base::Logf("[ERROR] Could not delete Tessaro site for domain: %s, %s\n", domain, st.message());
    return st;
  }
  // An empty ID tells the framework that the resource no longer exists, so it is cleared only once
  // the service has accepted the deletion.
  d.SetId("");
  base::Logf("[INFO] Deleted Tessaro site for domain: %s\n", domain);
  return {};
}

}  // namespace

// Ties the schema to the handlers above. Attributes are looked up by name, so the names in
// kSiteSettings and those set by FillSite must match the ones declared here. The domain comes
// first, and the tests reach it by that index.
tf::Resource resourceSite() {
  using tf::ValueType;
  tf::Resource r;
  r.attributes = {
      {.name = "domain",
       .type = ValueType::kString,
       .required = true,
       .force_new = true,
       .description = "The fully qualified domain name of the site. For example: "
                      "www.example.com, subdomain.example.com.",
       .validate = validateDomain},
      Setting("account_id",
              "Numeric identifier of the account to operate on. If not specified, operation "
              "will be performed on the account identified by the authentication parameters."),
      Setting("ref_id", "Customer specific identifier for this operation."),
      Setting("send_site_setup_emails",
              "If this value is false, end users will not get emails about the add site process "
              "such as DNS instructions and SSL setup."),
      Setting("site_ip", "Manually set the web server IP/CNAME."),
      Setting("force_ssl",
              "If this value is true, manually set the site to support SSL. This option is only "
              "available for sites with manually configured IP/CNAME and for specific accounts."),
      Setting("log_level",
              "Available only for Enterprise Plan customers that purchased the Logs Integration "
              "SKU. Sets the log reporting level for the site. Options are full, security, none, "
              "and default."),
      Setting("logs_account_id",
              "Available only for Enterprise Plan customers that purchased the Logs Integration "
              "SKU. Numeric identifier of the account that purchased the logs integration SKU "
              "and which collects the logs. If not specified, operation will be performed on the "
              "account identified by the authentication parameters."),
      Setting("active", "active or bypass."),
      Setting("domain_validation", "email or html or dns."),
      Setting("approver", "admin@example.com (some approver email address)."),
      Setting("ignore_ssl", "true or empty string."),
      Setting("acceleration_level", "none | standard | aggressive."),
      Setting("seal_location",
              "api.seal_location.bottom_left | api.seal_location.none | "
              "api.seal_location.right_bottom | api.seal_location.right | "
              "api.seal_location.left | api.seal_location.bottom_right | "
              "api.seal_location.bottom."),
      Setting("domain_redirect_to_full", "true or empty string."),
      Setting("remove_ssl", "true or empty string."),
      ComputedAttribute("site_creation_date", ValueType::kInt,
                        "Numeric representation of the site creation date."),
      ComputedAttribute("dns_cname_record_name", ValueType::kString, "CNAME record name."),
      ComputedAttribute("dns_cname_record_value", ValueType::kString, "CNAME record value."),
      ComputedAttribute("dns_a_record_name", ValueType::kString, "A record name."),
      ComputedAttribute("dns_a_record_value", ValueType::kStringList, "A record value."),
  };
  r.create = resourceSiteCreate;
  r.read = resourceSiteRead;
  // A changed domain does not arrive here, because force_new turns it into a replacement.
  r.update = resourceSiteUpdate;
  r.del = resourceSiteDelete;
  r.importer = tf::Importer{};  // pass-through: the import ID is the site ID
  r.identity = tf::Identity{.attributes = {SiteIdentity("id")}};
  return r;
}

}  // namespace tessaro
