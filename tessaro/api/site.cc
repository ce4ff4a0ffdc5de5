/*
 * Carries out the site operations of the service. Each Client method logs the request, names its
 * "sites/..." operation, prepares one error text each for a transport, a parse and a service
 * failure, and hands these with the form fields to CallV1, whose Answer holds a status and perhaps
 * a decoded record. The methods differ in what they keep of it: a record or an error, the whole
 * Answer, or the status alone. ForEachSite sits on top of ListSites and turns its pages into a
 * single walk.
 */
#include "tessaro/api/site.h"

#include <string>

#include "base/log.h"
#include "tessaro/api/client.h"

namespace tessaro {

base::Result<SiteAddResponse> Client::AddSite(const std::string& domain,
                                              const std::string& account_id,
                                              const std::string& ref_id,
                                              const std::string& send_site_setup_emails,
                                              const std::string& site_ip,
                                              const std::string& force_ssl) const {
  base::Logf("[INFO] Adding Tessaro site for domain: %s\n", domain);
  static const V1Operation kOp{"sites/add", "[DEBUG] Tessaro add site JSON response: %s\n"};
  // RecordOrError reduces the Answer to either the record or the error, so a caller gets no record
  // beside a service error, unlike with SiteStatus.
  return RecordOrError(CallV1<SiteAddResponse>(
      *this, kOp,
      Texts("Error adding site for domain %s: %s",
            "Error parsing add site JSON response for domain %s: %s",
            "Error from Tessaro service when adding site for domain %s: %s", domain),
      {{"domain", domain},
       {"account_id", account_id},
       {"ref_id", ref_id},
       {"send_site_setup_emails", send_site_setup_emails},
       {"site_ip", site_ip},
       {"force_ssl", force_ssl}}));
}

// On a service error the decoded record comes back beside the error, so that
// the caller can tell a site that is gone (res 9413) from other failures.
Answer<SiteStatusResponse> Client::SiteStatus(const std::string& domain, int64_t site_id) const {
  base::Logf("[INFO] Getting Tessaro site status for domain: %s (site id: %d)\n", domain, site_id);
  static const V1Operation kOp{"sites/status", "[DEBUG] Tessaro site status JSON response: %s\n"};
  return CallV1<SiteStatusResponse>(
      *this, kOp,
      Texts("Error getting site status for domain %s (site id: %d): %s",
            "Error parsing site status JSON response for domain %s (site id: %d): %s",
            "Error from Tessaro service when getting site status for domain %s (site id: %d): %s",
            domain, site_id),
      {{"site_id", std::to_string(site_id)}});
}

base::Result<SiteUpdateResponse> Client::UpdateSite(const std::string& site_id,
                                                    const std::string& param,
                                                    const std::string& value) const {
  base::Logf("[INFO] Updating Tessaro site for siteID: %s\n", site_id);
  static const V1Operation kOp{"sites/configure",
                               "[DEBUG] Tessaro update site JSON response: %s\n"};
  ErrorTexts texts =
      Texts("", "Error parsing update site JSON response for siteID %s: %s",
            "Error from Tessaro service when updating site for siteID %s: %s", site_id);
  // The transport text names the parameter and the value before the site.
  texts.t = base::Format("Error updating param (%s) with value (%s) on site_id: %s: ", param, value,
                         site_id);
  return RecordOrError(CallV1<SiteUpdateResponse>(
      *this, kOp, texts, {{"site_id", site_id}, {"param", param}, {"value", value}}));
}

// The site is chosen by `site_id` alone, as in SiteStatus; `domain` goes into the log line and the
// error texts and is not sent.
base::Status Client::DeleteSite(const std::string& domain, int64_t site_id) const {
  base::Logf("[INFO] Deleting Tessaro site for domain: %s (site id: %d)\n", domain, site_id);
  static const V1Operation kOp{"sites/delete", "[DEBUG] Tessaro delete site JSON response: %s\n"};
  return CallV1<SiteDeleteResponse>(
             *this, kOp,
             Texts("Error deleting site for domain %s (site id: %d): %s",
                   "Error parsing delete site JSON response for domain %s (site id: %d): %s",
                   "Error from Tessaro service when deleting site for domain %s (site id: %d): %s",
                   domain, site_id),
             {{"site_id", std::to_string(site_id)}})
      .status;
}

Answer<SiteListResponse> Client::ListSites(int64_t page_size, int64_t page_num) const {
  base::Logf("[INFO] Listing Tessaro sites (page_num: %d, page_size: %d)\n", page_num, page_size);
  static const V1Operation kOp{"sites/list", "[DEBUG] Tessaro list sites JSON response: %s\n"};
  // The texts name the page number before the page size, the reverse of this method's parameters,
  // so the arguments after them must stay in that order.
  return CallV1<SiteListResponse>(
      *this, kOp,
      Texts("Error listing sites (page_num: %d, page_size: %d): %s",
            "Error parsing list sites JSON response (page_num: %d, page_size: %d): %s",
            "Error from Tessaro service when listing sites (page_num: %d, page_size: %d): %s",
            page_num, page_size),
      {{"page_size", std::to_string(page_size)}, {"page_num", std::to_string(page_num)}});
}

base::Status ForEachSite(const Client& client, int64_t page_size,
                         const std::function<bool(SiteStatusResponse& site)>& yield) {
  // Pages are numbered from 0.
  for (int64_t page_num = 0;; ++page_num) {
    Answer<SiteListResponse> page = client.ListSites(page_size, page_num);
    if (!page.ok()) return page.status;
    // Reached only with an OK status, so the record is there to dereference. `yield` gets a
    // mutable reference and may move a site's contents out, which leaves the number of elements
    // tested below unchanged.
    for (SiteStatusResponse& site : page.record->Sites) {
      if (!yield(site)) return {};
    }
    const auto& sites = page.record->Sites;
    // With a `page_size` of 3 and 7 sites the pages hold 3, 3 and 1, and the third ends the walk.
    // The test for an empty page is needed for a `page_size` of 0 or less, where no size is below
    // it and the loop would not end.
    if (sites.empty() || static_cast<int64_t>(sites.size()) < page_size) return {};
  }
}

}  // namespace tessaro
