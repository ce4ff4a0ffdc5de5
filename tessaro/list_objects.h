// The objects a listing finds, each as a handle of its resource type that
// holds exactly what the type's read writes after an import by the object's
// ID: the attributes and resource ID the importer sets, then the read's own
// (resource_reads.h), every other attribute null. They are built from
// records already fetched, with no request per object.
//
// Each handle points at `resource.attributes`, which must outlive it (the
// provider definition's own resource does). An object whose ID an import
// could not name (an empty part, or one holding "/") is left out, and so is
// one the read would not find again (it would drop it from the state).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "framework/resource_data.h"
#include "framework/schema.h"
#include "tessaro/api/data_center.h"
#include "tessaro/api/site.h"

namespace tessaro {

struct ListedObject {
  std::string display_name;
  tf::ResourceData data;
};

// tessaro_site, from one site record (the "sites/status" form, as each
// element of "sites/list" has it): resource ID the site ID in decimal.
// Display name: the domain.
ListedObject SiteObject(const tf::Resource& resource, const SiteStatusResponse& site);

// tessaro_acl_security_rule: the ACL rules of the site that hold values (IPs,
// URLs, countries or continents), one per rule ID (the read takes the first
// rule of an ID). Resource ID "<site_id>/<rule_id>", the import ID, which the
// importer keeps. Display name: the rule's name, else its ID.
std::vector<ListedObject> ACLSecurityRuleObjects(const tf::Resource& resource, int64_t site_id,
                                                 const SiteStatusResponse& status);

// tessaro_waf_security_rule: every WAF rule of the site, one per rule ID, as
// above.
std::vector<ListedObject> WAFSecurityRuleObjects(const tf::Resource& resource, int64_t site_id,
                                                 const SiteStatusResponse& status);

// tessaro_security_rule_exception: every exception of every rule of the
// site, one per rule ID and exception ID, as imported by
// "<site_id>/<rule_id>/<exception ID>" (resource ID the exception ID).
// Display name: "<rule_id> exception <exception ID>".
std::vector<ListedObject> SecurityRuleExceptionObjects(const tf::Resource& resource,
                                                       int64_t site_id,
                                                       const SiteStatusResponse& status);

// tessaro_data_center: every data center of one "sites/dataCenters/list"
// answer of the site `site_id` (the text the listing was asked with), as
// imported by "<site_id>/<dc_id>". Display name: the name the read writes,
// else the ID.
std::vector<ListedObject> DataCenterObjects(const tf::Resource& resource,
                                            const std::string& site_id,
                                            const DataCenterListResponse& list);

// tessaro_data_center_server: every server of every data center of the
// answer, or only of the data center `dc_id` when it is not empty, as
// imported by "<site_id>/<dc_id>/<server_id>". Display name: the address
// the read writes, else the ID.
std::vector<ListedObject> DataCenterServerObjects(const tf::Resource& resource,
                                                  const std::string& site_id,
                                                  const DataCenterListResponse& list,
                                                  const std::string& dc_id = "");

}  // namespace tessaro
