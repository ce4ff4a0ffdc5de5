// The API client: one per configured provider, shared by every resource
// callback and safe for concurrent use (it keeps no per-call state; the one
// thing it remembers, under a lock, is where AddCertificate uploaded). Every
// operation runs synchronously on the caller's thread. The records each family
// returns are declared in its <family>.h.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>

#include "base/status.h"
#include "net/client.h"
#include "tessaro/api/call.h"
#include "tessaro/api/config.h"

namespace tessaro {

struct AccountResponse;
struct SiteAddResponse;
struct SiteUpdateResponse;
struct SiteStatusResponse;
struct SiteListResponse;
struct SecurityRuleExceptionCreateResponse;
struct ExceptionDeleteResponse;
struct VornRule;
struct VornRuleWithID;
struct DataCenterAddResponse;
struct DataCenterListResponse;
struct DataCenterEditResponse;
struct DataCenterServerAddResponse;
struct DataCenterServerEditResponse;
struct CertificateAddResponse;
struct CertificateEditResponse;
struct CertificateListResponse;
struct CertificateDeleteResponse;

// What ReadVornRule returns: the rule when one came back, the HTTP status
// code (0 when no answer was received) and the error, if any.
struct VornRuleRead;
struct VornRuleDelete;  // what DeleteVornRule returns (vorn_rule.h)

class Client {
 public:
  explicit Client(Config config);
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  const Config& config() const { return config_; }
  net::HttpClient& http() const { return *http_; }

  // Account (account.cc).
  base::Result<AccountResponse> Verify() const;

  // Sites (site.cc).
  base::Result<SiteAddResponse> AddSite(const std::string& domain, const std::string& account_id,
                                        const std::string& ref_id,
                                        const std::string& send_site_setup_emails,
                                        const std::string& site_ip,
                                        const std::string& force_ssl) const;
  Answer<SiteStatusResponse> SiteStatus(const std::string& domain, int64_t site_id) const;
  base::Result<SiteUpdateResponse> UpdateSite(const std::string& site_id, const std::string& param,
                                              const std::string& value) const;
  base::Status DeleteSite(const std::string& domain, int64_t site_id) const;
  // One page of the account's sites: `page_num` 0 is the first, `page_size`
  // (1 to kSitesPageMax) sites a page. ForEachSite (site.h) walks them all.
  Answer<SiteListResponse> ListSites(int64_t page_size, int64_t page_num) const;

  // ACL and WAF rules (security_rule.cc). The record stays beside a
  // service error: a delete tells a deleted site by its `res`.
  Answer<SiteStatusResponse> ConfigureACLSecurityRule(
      int64_t site_id, const std::string& rule_id, const std::string& continents,
      const std::string& countries, const std::string& ips, const std::string& urls,
      const std::string& url_patterns) const;
  Answer<SiteStatusResponse> ConfigureWAFSecurityRule(
      int64_t site_id, const std::string& rule_id, const std::string& security_rule_action,
      const std::string& activation_mode, const std::string& ddos_traffic_threshold,
      const std::string& block_bad_bots, const std::string& challenge_suspected_bots) const;

  // Security rule exceptions (security_rule_exception.cc).
  base::Result<SecurityRuleExceptionCreateResponse> AddSecurityRuleException(
      int64_t site_id, const std::string& rule_id, const std::string& client_app_types,
      const std::string& client_apps, const std::string& countries,
      const std::string& continents, const std::string& ips, const std::string& url_patterns,
      const std::string& urls, const std::string& user_agents,
      const std::string& parameters) const;
  base::Result<SiteStatusResponse> EditSecurityRuleException(
      int64_t site_id, const std::string& rule_id, const std::string& client_app_types,
      const std::string& client_apps, const std::string& countries,
      const std::string& continents, const std::string& ips, const std::string& url_patterns,
      const std::string& urls, const std::string& user_agents, const std::string& parameters,
      const std::string& whitelist_id) const;
  Answer<SiteStatusResponse> ListSecurityRuleExceptions(const std::string& site_id,
                                                        const std::string& rule_id) const;
  // The record stays beside a service error: the delete tells a deleted site
  // by its `res`.
  Answer<ExceptionDeleteResponse> DeleteSecurityRuleException(
      int64_t site_id, const std::string& rule_id, const std::string& whitelist_id) const;

  // Vorn Rules over the version 2 API (vorn_rule.cc).
  base::Result<VornRuleWithID> AddVornRule(const std::string& site_id, const VornRule& rule) const;
  VornRuleRead ReadVornRule(const std::string& site_id, int64_t rule_id) const;
  base::Result<VornRuleWithID> UpdateVornRule(const std::string& site_id, int64_t rule_id,
                                              const VornRule& rule) const;
  VornRuleDelete DeleteVornRule(const std::string& site_id, int64_t rule_id) const;

  // Data centers and their servers (data_center.cc).
  base::Result<DataCenterAddResponse> AddDataCenter(const std::string& site_id,
                                                    const std::string& name,
                                                    const std::string& server_address,
                                                    const std::string& is_standby,
                                                    const std::string& is_content) const;
  Answer<DataCenterListResponse> ListDataCenters(const std::string& site_id) const;
  base::Result<DataCenterEditResponse> EditDataCenter(const std::string& dc_id,
                                                      const std::string& name,
                                                      const std::string& is_standby,
                                                      const std::string& is_content,
                                                      const std::string& is_enabled) const;
  base::Status DeleteDataCenter(const std::string& dc_id) const;
  base::Result<DataCenterServerAddResponse> AddDataCenterServer(
      const std::string& dc_id, const std::string& server_address,
      const std::string& is_standby) const;
  base::Result<DataCenterServerEditResponse> EditDataCenterServer(
      const std::string& server_id, const std::string& server_address,
      const std::string& is_standby, const std::string& is_enabled) const;
  base::Status DeleteDataCenterServer(const std::string& server_id) const;

  // Custom certificates (certificate.cc). The certificate, the
  // private key and the passphrase never reach a log line or an error text.
  // A successful AddCertificate is remembered for the site (see
  // AddedCertificate).
  base::Result<CertificateAddResponse> AddCertificate(const std::string& site_id,
                                                      const base::Secret& certificate,
                                                      const base::Secret& private_key,
                                                      const base::Secret& passphrase) const;
  base::Result<CertificateEditResponse> EditCertificate(const std::string& site_id,
                                                        const base::Secret& certificate,
                                                        const base::Secret& private_key,
                                                        const base::Secret& passphrase) const;
  Answer<CertificateListResponse> ListCertificates(const std::string& site_id) const;
  // The record stays beside a service error: the delete tells a deleted site
  // by its `res`.
  Answer<CertificateDeleteResponse> DeleteCertificate(const std::string& site_id) const;
  // Whether AddCertificate has uploaded a certificate to the site (named by
  // the same text) through this client, with a success answer. Terraform
  // runs one plug-in process, so one client, for a whole apply walk.
  bool AddedCertificate(const std::string& site_id) const;

 private:
  Config config_;
  std::unique_ptr<net::HttpClient> http_;
  mutable std::mutex added_mu_;
  mutable std::set<std::string> added_certificates_;  // guarded by added_mu_
};

// Builds a Client holding the config and one new HTTP client.
std::shared_ptr<Client> NewClient(Config config);

// The Client behind a resource callback's meta value.
inline const Client& ClientOf(const std::shared_ptr<void>& meta) {
  return *static_cast<const Client*>(meta.get());
}

}  // namespace tessaro
