// tessaro_data_center: one origin data center of a site, with the address of
// its first server. Further servers are tessaro_data_center_server objects.
// The resource ID is the data center's identifier; the site is `site_id`. A
// data center cannot move: a change of `site_id` is a replacement.
#include <string>
#include <vector>

#include "base/format.h"
#include "base/log.h"
#include "framework/resource_data.h"
#include "tessaro/api/client.h"
#include "tessaro/api/data_center.h"
#include "tessaro/provider.h"
#include "tessaro/resource_common.h"
#include "tessaro/resource_reads.h"

namespace tessaro {

namespace {

// The service lists whether a data center is active ("isActive"); a
// standby data center is one that is not. Any other text tells nothing, and
// the attribute keeps what it held.
void SetStandbyFromActive(tf::ResourceData& d, const std::string& is_active) {
  if (is_active == "true") d.Set("is_standby", std::string("false"));
  if (is_active == "false") d.Set("is_standby", std::string("true"));
}

// The service lists a data center without the content flag as "false".
bool SameContentFlag(const std::string&, const std::string& old_text, const std::string& new_text,
                     const tf::ResourceData&) {
  auto flag = [](const std::string& s) { return s.empty() ? std::string("false") : s; };
  return flag(old_text) == flag(new_text);
}

}  // namespace

bool FillDataCenter(const DataCenterListResponse& list, tf::ResourceData& d) {
  bool found = false;
  for (const DataCenter& dc : list.DCs) {
    if (dc.ID != d.Id()) continue;
    found = true;
    d.Set("name", dc.Name);
    d.Set("is_enabled", dc.Enabled);
    d.Set("is_content", dc.ContentOnly);
    SetStandbyFromActive(d, dc.IsActive);
    // A data center listed without servers keeps the address it had.
    if (!dc.Servers.empty()) d.Set("server_address", dc.Servers.front().Address);
  }
  return found;
}

namespace {

base::Status resourceDataCenterRead(tf::ResourceData& d, const tf::Meta& meta) {
  std::string site_id = d.GetString("site_id");
  Answer<DataCenterListResponse> list = ClientOf(meta).ListDataCenters(site_id);
  if (SiteGoneByCode(list.record)) return DropGoneSite(d, site_id, list.status);
  if (!list.ok()) return list.status;
  if (!FillDataCenter(*list.record, d)) {
    return DropGoneObject(
        d, "[INFO] Tessaro Data Center ID %s for Site ID %d has already been deleted: %s\n", d.Id(),
        base::ParseInt64Or0(site_id));
  }
  return {};
}

base::Status resourceDataCenterCreate(tf::ResourceData& d, const tf::Meta& meta) {
  const Client& client = ClientOf(meta);
  std::string name = d.GetString("name");
  std::string is_standby = d.GetString("is_standby");
  std::string is_content = d.GetString("is_content");
  std::string is_enabled = d.GetString("is_enabled");
  base::Result<DataCenterAddResponse> added = client.AddDataCenter(
      d.GetString("site_id"), name, d.GetString("server_address"), is_standby, is_content);
  if (!added.ok()) return added.status();
  const std::string dc_id = added->DataCenterID;
  // The data center exists from here on: with the ID set, a failing edit
  // leaves it in the state (tainted) instead of orphaning it at the service.
  d.SetId(dc_id);
  if (!is_enabled.empty() || !is_standby.empty()) {
    if (!is_enabled.empty()) {
      base::Logf("[INFO] Updating data center datacenter_id (%s) with is_enabled (%s)\n", dc_id,
                 is_enabled);
    }
    if (!is_standby.empty()) {
      base::Logf("[INFO] Updating data center datacenter_id (%s) with is_standby (%s)\n", dc_id,
                 is_standby);
    }
    base::Result<DataCenterEditResponse> edited =
        client.EditDataCenter(dc_id, name, is_standby, is_content, is_enabled);
    if (!edited.ok()) {
      base::Logf(
          "[ERROR] Could not update data center datacenter_id (%s) with is_enabled (%s) %s\n",
          dc_id, is_enabled, edited.error());
      return edited.status();
    }
  }
  return resourceDataCenterRead(d, meta);
}

base::Status resourceDataCenterUpdate(tf::ResourceData& d, const tf::Meta& meta) {
  return ClientOf(meta)
      .EditDataCenter(d.Id(), d.GetString("name"), d.GetString("is_standby"),
                      d.GetString("is_content"), d.GetString("is_enabled"))
      .status();
}

base::Status resourceDataCenterDelete(tf::ResourceData& d, const tf::Meta& meta) {
  base::Status st = ClientOf(meta).DeleteDataCenter(d.Id());
  if (!st.ok()) return st;
  d.SetId("");
  return {};
}

base::Result<std::vector<tf::ResourceData>> resourceDataCenterImport(tf::ResourceData& d,
                                                                     const tf::Meta&) {
  return ImportPath(d, {"site_id"}, "site_id/dc_id");
}

}  // namespace

tf::Resource resourceDataCenter() {
  using tf::ValueType;
  return tf::Resource{
      .attributes =
          {
              {.name = "site_id",
               .type = ValueType::kString,
               .required = true,
               .force_new = true,
               .description = "Numeric identifier of the site to operate on."},
              {.name = "name",
               .type = ValueType::kString,
               .required = true,
               .description = "The new data center's name."},
              {.name = "server_address",
               .type = ValueType::kString,
               .required = true,
               .description = "The server's address. Possible values: IP, CNAME."},
              {.name = "is_enabled",
               .type = ValueType::kString,
               .optional = true,
               .default_value = std::string("true"),
               .description = "Enables the data center."},
              {.name = "is_standby",
               .type = ValueType::kString,
               .optional = true,
               .default_value = std::string("false"),
               .description = "Defines the data center as standby for failover."},
              {.name = "is_content",
               .type = ValueType::kString,
               .optional = true,
               .description = "The data center will be available for specific resources "
                              "(Forward Delivery Rules).",
               .diff_suppress = SameContentFlag},
          },
      .create = resourceDataCenterCreate,
      .read = resourceDataCenterRead,
      .update = resourceDataCenterUpdate,
      .del = resourceDataCenterDelete,
      .importer = tf::Importer{resourceDataCenterImport},
      .identity = tf::Identity{.attributes = {SiteIdentity(),
                                              TextIdentity("dc_id", "id",
                                                           "Identifier of the data center.")}},
  };
}

}  // namespace tessaro
