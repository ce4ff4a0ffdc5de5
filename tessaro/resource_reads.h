// What each resource's read writes into its handle from the answer it got.
// The reads call these after their request; the listings (list_objects.h)
// call them with records that one request brought for many objects, so that
// a listed object holds exactly what a read of it would have written.
//
// Each takes the object's name from the handle as the read does (the
// resource ID and the naming attributes that the importer sets) and leaves
// every other attribute as it is.
#pragma once

#include "framework/resource_data.h"
#include "tessaro/api/data_center.h"
#include "tessaro/api/site.h"

namespace tessaro {

// tessaro_site: the creation date, the domain and the DNS instructions.
void FillSite(const SiteStatusResponse& site, tf::ResourceData& d);

// tessaro_acl_security_rule: from the first ACL rule whose ID is the
// handle's `rule_id`, the attributes of the rule's kind. False, with nothing
// written, when the site lists no such rule.
bool FillACLSecurityRule(const SiteSecurity& security, tf::ResourceData& d);

// tessaro_waf_security_rule: the same from the WAF rules, the attributes of
// the rule's family.
bool FillWAFSecurityRule(const SiteSecurity& security, tf::ResourceData& d);

// tessaro_security_rule_exception: the exception named by the handle's
// `rule_id` and resource ID (the whitelist ID) among the rule's exceptions;
// it counts as found only when it has values. False when not found.
bool FillSecurityRuleException(const SiteSecurity& security, tf::ResourceData& d);

// tessaro_data_center: the data center whose ID is the resource ID. False,
// with nothing written, when the listing does not hold it.
bool FillDataCenter(const DataCenterListResponse& list, tf::ResourceData& d);

// tessaro_data_center_server: the server whose ID is the resource ID, inside
// the data center named by the handle's `dc_id`. False when not found.
bool FillDataCenterServer(const DataCenterListResponse& list, tf::ResourceData& d);

}  // namespace tessaro
