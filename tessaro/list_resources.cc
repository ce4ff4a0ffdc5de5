// The list resources of `terraform query`: every site of the account, and a
// site's rules, exceptions, data centers and servers. Each yields its
// objects as the type's read after an import would leave them
// (list_objects.h), from one request per page or per site.
#include <string>
#include <vector>

#include "base/log.h"
#include "tessaro/api/client.h"
#include "tessaro/list_objects.h"
#include "tessaro/provider.h"

namespace tessaro {
namespace {

// The service's largest page of "sites/list".
constexpr int64_t kSitesPageSize = 100;

// `lists` is put in the middle of the sentence, so it must be a plural noun phrase: "WAF rules"
// gives "Numeric identifier of the site whose WAF rules are listed."
tf::Attribute SiteIdArgument(const char* lists) {
  return {
      .name = "site_id",
      .type = tf::ValueType::kInt,
      .required = true,
      .description = std::string("Numeric identifier of the site whose ") + lists + " are listed."};
}

// Hands each object to the framework until it wants no more.
base::Status YieldAll(std::vector<ListedObject> objects, const tf::ListYield& yield) {
  for (ListedObject& o : objects) {
    if (!yield(o.data, o.display_name)) break;
  }
  // Stopping early because the framework has enough is a success, not an error.
  return {};
}

base::Status ListSites(const tf::ResourceData& config, const tf::Resource& resource,
                       const tf::Meta& meta, const tf::ListYield& yield) {
  std::string filter = config.GetString("domain");
  // The filter is not part of the request, so it lowers the number of objects yielded but not the
  // size of the pages fetched.
  return ForEachSite(ClientOf(meta), kSitesPageSize, [&](SiteStatusResponse& site) {
    if (site.Domain.find(filter) == std::string::npos) return true;
    ListedObject o = SiteObject(resource, site);
    // Sites are yielded as they arrive instead of being collected for YieldAll, and the
    // framework's answer goes back to ForEachSite as the signal whether to go on.
    return yield(o.data, o.display_name);
  });
}

// The listings that read one site's status: its rules and exceptions.
using FromStatus = std::vector<ListedObject> (*)(const tf::Resource&, int64_t,
                                                 const SiteStatusResponse&);
// Makes one list function out of each builder with this signature. The data center builders take
// the site ID as text and a different record, so they have functions of their own.
tf::ListFunc FromSiteStatus(FromStatus objects) {
  // The function pointer is captured by value, since the returned function is called after this
  // call has ended.
  return [objects](const tf::ResourceData& config, const tf::Resource& resource,
                   const tf::Meta& meta, const tf::ListYield& yield) -> base::Status {
    int64_t site_id = config.GetInt("site_id");
    Answer<SiteStatusResponse> status = ClientOf(meta).SiteStatus("", site_id);
    // The record may be dereferenced only after this check. A failed request ends the listing
    // before any object is yielded.
    if (!status.ok()) return status.status;
    return YieldAll(objects(resource, site_id, *status.record), yield);
  };
}

base::Status ListDataCenters(const tf::ResourceData& config, const tf::Resource& resource,
                             const tf::Meta& meta, const tf::ListYield& yield) {
  // One decimal text serves both the request and the site_id attribute of each handle, so the two
  // cannot differ.
  std::string site_id = std::to_string(config.GetInt("site_id"));
  Answer<DataCenterListResponse> list = ClientOf(meta).ListDataCenters(site_id);
  if (!list.ok()) return list.status;
  return YieldAll(DataCenterObjects(resource, site_id, *list.record), yield);
}

base::Status ListServers(const tf::ResourceData& config, const tf::Resource& resource,
                         const tf::Meta& meta, const tf::ListYield& yield) {
  std::string site_id = std::to_string(config.GetInt("site_id"));
  Answer<DataCenterListResponse> list = ClientOf(meta).ListDataCenters(site_id);
  if (!list.ok()) return list.status;
  // dc_id narrows the answer after it is fetched; the request covers the whole site either way. An
  // empty dc_id keeps the servers of every data center.
  return YieldAll(
      DataCenterServerObjects(resource, site_id, *list.record, config.GetString("dc_id")), yield);
}

}  // namespace

// Each key must equal the name of a managed type registered in Provider(). Two types there,
// tessaro_vorn_rule and tessaro_custom_certificate, have no entry here and so cannot be listed.
std::map<std::string, tf::ListResource> ListResources() {
  return {
      {"tessaro_site",
       {.attributes = {{.name = "domain",
                        .type = tf::ValueType::kString,
                        .optional = true,
                        .description = "Lists only the sites whose domain contains this text."}},
        .list = ListSites}},
      {"tessaro_acl_security_rule",
       {.attributes = {SiteIdArgument("ACL rules that hold values")},
        .list = FromSiteStatus(ACLSecurityRuleObjects)}},
      {"tessaro_waf_security_rule",
       {.attributes = {SiteIdArgument("WAF rules")},
        .list = FromSiteStatus(WAFSecurityRuleObjects)}},
      {"tessaro_security_rule_exception",
       {.attributes = {SiteIdArgument("rule exceptions")},
        .list = FromSiteStatus(SecurityRuleExceptionObjects)}},
      {"tessaro_data_center",
       {.attributes = {SiteIdArgument("data centers")}, .list = ListDataCenters}},
      {"tessaro_data_center_server",
       {.attributes = {SiteIdArgument("data centers' servers"),
                       {.name = "dc_id",
                        .type = tf::ValueType::kString,
                        .optional = true,
                        .description = "Lists only the servers of this data center."}},
        .list = ListServers}},
  };
}

}  // namespace tessaro
