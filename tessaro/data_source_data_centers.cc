// The tessaro_data_centers data source: a site's origin data centers and
// their servers as "sites/dataCenters/list" gives them, every flag under the
// service's own name. Its ID is the site ID.
#include <string>
#include <vector>

#include "framework/resource_data.h"
#include "tessaro/api/client.h"
#include "tessaro/api/data_center.h"
#include "tessaro/provider.h"
#include "tessaro/resource_common.h"

namespace tessaro {

namespace {

using tf::ValueType;
using Element = tf::ResourceData::Element;

// Makes one request and turns its answer into nested elements, servers inside data centers. The
// attribute names used here are those the schema below declares, so a rename has to be made in
// both places.
base::Status dataSourceDataCentersRead(tf::ResourceData& d, const tf::Meta& meta) {
  std::string site_id = d.GetString("site_id");
  Answer<DataCenterListResponse> list = ClientOf(meta).ListDataCenters(site_id);
  // Returning here leaves `d` without an ID or a list, because both are set only after the request
  // succeeded.
  if (!list.ok()) return list.status;
  std::vector<Element> dcs;
  // Elements keep the order of the answer. A site without data centers yields an empty list, not
  // an error.
  for (const DataCenter& dc : list.record->DCs) {
    // Starts empty for each data center, so servers cannot run over into the next one; its
    // contents are moved into the element below.
    std::vector<Element> servers;
    for (const DataCenterServer& s : dc.Servers) {
      servers.push_back({.attrs = {{"id", s.ID},
                                   {"address", s.Address},
                                   {"enabled", s.Enabled},
                                   {"standby", s.IsStandBy}}});
    }
    // The service's "isActive" is `active` here, not a standby flag.
    dcs.push_back({.attrs = {{"id", dc.ID},
                             {"name", dc.Name},
                             {"enabled", dc.Enabled},
                             {"content_only", dc.ContentOnly},
                             {"active", dc.IsActive}},
                   .lists = {{"servers", std::move(servers)}}});
  }
  d.SetId(site_id);
  d.SetList("data_centers", dcs);
  return {};
}

// Flags are declared through this too: they are passed on as the service's texts, not converted to
// booleans.
tf::Attribute Text(const char* name, const char* description) {
  return ComputedAttribute(name, ValueType::kString, description);
}

}  // namespace

// Pairs the schema with its read function. Only `site_id` comes from the configuration; everything
// else is computed, and `servers` is an object list nested within `data_centers`.
tf::DataSource dataSourceDataCenters() {
  tf::DataSource ds;
  ds.attributes = {
      {.name = "site_id",
       .type = ValueType::kString,
       .required = true,
       .description = "Numeric identifier of the site."},
      ComputedAttribute(
          "data_centers", ValueType::kObjectList,
          "The site's data centers. Flags are the service's texts, \"true\" or \"false\".",
          {Text("id", "The data center's identifier."), Text("name", "Its name."),
           Text("enabled", "Whether it is enabled."),
           Text("content_only", "Whether it serves only static content."),
           Text("active", "Whether it is active (the service's isActive)."),
           ComputedAttribute("servers", ValueType::kObjectList, "Its servers.",
                             {Text("id", "The server's identifier."),
                              Text("address", "The server's IP address or host name."),
                              Text("enabled", "Whether it is enabled."),
                              Text("standby", "Whether it is a standby server.")})}),
  };
  ds.read = dataSourceDataCentersRead;
  return ds;
}

}  // namespace tessaro
