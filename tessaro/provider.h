// The provider definition: configuration schema, resource and data source
// registries and the configure step.
#pragma once

#include <map>
#include <string>

#include "framework/resource_data.h"
#include "framework/schema.h"

namespace tessaro {

tf::Provider Provider();
base::Result<tf::Meta> configureProvider(tf::ResourceData& d);

// The resource definitions, one per resource_<type>.cc.
tf::Resource resourceSite();
tf::Resource resourceACLSecurityRule();
tf::Resource resourceWAFSecurityRule();
tf::Resource resourceSecurityRuleException();
tf::Resource resourceVornRule();
tf::Resource resourceDataCenter();
tf::Resource resourceDataCenterServer();
tf::Resource resourceCertificate();

// The list resources (list_resources.cc), by the managed type they list.
std::map<std::string, tf::ListResource> ListResources();

// The data source definitions, one per data_source_<type>.cc.
tf::DataSource dataSourceSite();
tf::DataSource dataSourceDataCenters();

}  // namespace tessaro
