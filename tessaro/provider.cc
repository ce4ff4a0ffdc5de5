/*
 * Assembles the provider definition and turns its configuration into the client that the resources
 * work with. Provider() only fills in tables and stores configureProvider as a callback, so
 * building the definition needs no credentials. When the callback runs, it makes the client from
 * the configured values and wraps it in the tf::Meta that is later handed to functions such as
 * those in list_resources.cc.
 */
#include "tessaro/provider.h"

#include <map>
#include <string>

#include "base/log.h"
#include "tessaro/api/client.h"
#include "tessaro/api/config.h"

namespace tessaro {

namespace {

// Provider attribute descriptions, fixed at start-up.
const std::map<std::string, std::string>& Descriptions() {
  // Built once, on the first call, and kept until the program ends, so the returned reference
  // stays valid. Provider() looks entries up with at(), which throws for a missing key: a new
  // attribute described this way needs its entry here.
  static const std::map<std::string, std::string> kDescriptions = {
      {"api_id",
       "The API identifier for API operations. You can retrieve this\nfrom the Tessaro management "
       "console. Can be set via TESSARO_API_ID environment variable."},
      {"api_key",
       "The API key for API operations. You can retrieve this\nfrom the Tessaro management "
       "console. Can be set via TESSARO_API_KEY environment variable."},
  };
  return kDescriptions;
}

}  // namespace

tf::Provider Provider() {
  tf::Provider p;
  p.attributes = {
      {.name = "api_id",
       .type = tf::ValueType::kString,
       .optional = true,
       .default_value = std::string(),
       .description = Descriptions().at("api_id"),
       .env_default = "TESSARO_API_ID"},
      // Marked sensitive so that Terraform never shows the key in a plan.
      {.name = "api_key",
       .type = tf::ValueType::kString,
       .optional = true,
       .sensitive = true,
       .default_value = std::string(),
       .description = Descriptions().at("api_key"),
       .env_default = "TESSARO_API_KEY"},
  };
  p.resources = {
      {"tessaro_site", resourceSite()},
      {"tessaro_acl_security_rule", resourceACLSecurityRule()},
      {"tessaro_waf_security_rule", resourceWAFSecurityRule()},
      {"tessaro_security_rule_exception", resourceSecurityRuleException()},
      {"tessaro_vorn_rule", resourceVornRule()},
      {"tessaro_data_center", resourceDataCenter()},
      {"tessaro_data_center_server", resourceDataCenterServer()},
      {"tessaro_custom_certificate", resourceCertificate()},
  };
  p.list_resources = ListResources();
  p.data_sources = {
      {"tessaro_site", dataSourceSite()},
      {"tessaro_data_centers", dataSourceDataCenters()},
  };
  p.configure = configureProvider;
  return p;
}

base::Result<tf::Meta> configureProvider(tf::ResourceData& d) {
  Config config{base::Secret(d.GetString("api_id")), base::Secret(d.GetString("api_key")),
                DefaultBaseURL(), DefaultVornRuleBaseURL()};
  base::Result<std::shared_ptr<tessaro::Client>> client = config.Client();
  // A client that cannot be made fails the configure step with its own status, and no Meta is
  // produced.
  if (!client.ok()) return client.status();
  return tf::Meta(std::move(client).value());
}

}  // namespace tessaro
