// tessaro_data_center_server: one server inside a data center of a site. The
// resource ID is the server's identifier; site and data center are the
// attributes `site_id` and `dc_id`. A server cannot move: a change of either
// is a replacement.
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

// Copies one server's listed values into `d`. The search needs both `dc_id` and the resource ID to
// be set already, and looks only inside the data center with that `dc_id`. False means that either
// the data center or the server in it is not listed; `d` is then unchanged, and the read drops the
// resource.
bool FillDataCenterServer(const DataCenterListResponse& list, tf::ResourceData& d) {
  const std::string dc_id = d.GetString("dc_id");
  bool found = false;
  for (const DataCenter& dc : list.DCs) {
    if (dc.ID != dc_id) continue;
    for (const DataCenterServer& server : dc.Servers) {
      if (server.ID != d.Id()) continue;
      found = true;
      d.Set("is_enabled", server.Enabled);
      d.Set("server_address", server.Address);
      d.Set("is_standby", server.IsStandBy);
    }
  }
  return found;
}

namespace {

// Fetches the data centers of the whole site and picks the server out of that list, so `site_id`,
// `dc_id` and the resource ID must all be in place before it runs.
base::Status resourceDataCenterServerRead(tf::ResourceData& d, const tf::Meta& meta) {
  std::string site_id = d.GetString("site_id");
  Answer<DataCenterListResponse> list = ClientOf(meta).ListDataCenters(site_id);
  // This test has to come before the one on ok(): the answer for a site that is gone can carry a
  // record beside its error, and returning that error first would fail the read instead of
  // dropping the resource.
  if (SiteGoneByCode(list.record)) return DropGoneSite(d, site_id, list.status);
  if (!list.ok()) return list.status;
  if (!FillDataCenterServer(*list.record, d)) {
    // `site_id` is held as text but the log format takes it as %d, hence the conversion.
    return DropGoneObject(
        d, "[INFO] Tessaro Data Center Server ID %s for Site ID %d has already been deleted: %s\n",
        d.Id(), base::ParseInt64Or0(site_id));
  }
  return {};
}

// Works in up to three calls: add the server, edit it to apply `is_enabled`, which the add call
// does not take, then read it back. A failed add returns before any ID is set, so no resource is
// recorded.
base::Status resourceDataCenterServerCreate(tf::ResourceData& d, const tf::Meta& meta) {
  const Client& client = ClientOf(meta);
  std::string server_address = d.GetString("server_address");
  std::string is_standby = d.GetString("is_standby");
  std::string is_enabled = d.GetString("is_enabled");
  base::Result<DataCenterServerAddResponse> added =
      client.AddDataCenterServer(d.GetString("dc_id"), server_address, is_standby);
  if (!added.ok()) return added.status();
  const std::string server_id = added->ServerID;
  // The server exists from here on: with the ID set, a failing edit leaves it
  // in the state (tainted) instead of orphaning it at the service.
  d.SetId(server_id);
  // `is_enabled` defaults to "true", so the edit also runs when the configuration leaves it out;
  // only an empty text skips it.
  if (!is_enabled.empty()) {
    base::Logf("[INFO] Updating data center server server_id (%s) with is_enabled (%s)\n",
               server_id, is_enabled);
    // The edit sends the address and the standby flag again, with the same values as the add.
    base::Result<DataCenterServerEditResponse> edited =
        client.EditDataCenterServer(server_id, server_address, is_standby, is_enabled);
    if (!edited.ok()) {
      base::Logf(
          "[ERROR] Could not update data center server server_id (%s) with is_enabled (%s) %s\n",
          server_id, is_enabled, edited.error());
      return edited.status();
    }
  }
  // The read fills the attributes from what the service lists, not from what was sent.
  return resourceDataCenterServerRead(d, meta);
}

// The server's ID alone names the target. Neither `site_id` nor `dc_id` is sent, which fits their
// force_new: a change of either never arrives here. The three other attributes are sent together,
// changed or not, and nothing is read back.
base::Status resourceDataCenterServerUpdate(tf::ResourceData& d, const tf::Meta& meta) {
  return ClientOf(meta)
      .EditDataCenterServer(d.Id(), d.GetString("server_address"), d.GetString("is_standby"),
                            d.GetString("is_enabled"))
      .status();
}

base::Status resourceDataCenterServerDelete(tf::ResourceData& d, const tf::Meta& meta) {
  base::Status st = ClientOf(meta).DeleteDataCenterServer(d.Id());
  // The ID is cleared only after the service confirms, so a failed delete keeps the server in the
  // state.
  if (!st.ok()) return st;
  d.SetId("");
  return {};
}

base::Result<std::vector<tf::ResourceData>> resourceDataCenterServerImport(tf::ResourceData& d,
                                                                           const tf::Meta&) {
  // "7/8/9" gives `site_id` "7", `dc_id` "8" and the resource ID "9", the three values the read
  // needs to find the server.
  return ImportPath(d, {"site_id", "dc_id"}, "site_id/dc_id/server_id");
}

}  // namespace

tf::Resource resourceDataCenterServer() {
  using tf::ValueType;
  // An attribute that the edit call does not carry needs force_new, as `dc_id` and `site_id` have.
  // In the identity, `server_id` is taken from the resource ID and `dc_id` from the attribute of
  // that name.
  return tf::Resource{
      .attributes =
          {
              {.name = "dc_id",
               .type = ValueType::kString,
               .required = true,
               .force_new = true,
               .description = "Numeric identifier of the data center server to operate on."},
              {.name = "site_id",
               .type = ValueType::kString,
               .required = true,
               .force_new = true,
               .description = "Numeric identifier of the site to operate on."},
              {.name = "server_address",
               .type = ValueType::kString,
               .optional = true,
               .description = "The server's address."},
              {.name = "is_standby",
               .type = ValueType::kString,
               .optional = true,
               .default_value = std::string("false"),
               .description = "Set the server as Active (P0) or Standby (P1)."},
              {.name = "is_enabled",
               .type = ValueType::kString,
               .optional = true,
               .default_value = std::string("true"),
               .description = "Enables the data center server."},
          },
      .create = resourceDataCenterServerCreate,
      .read = resourceDataCenterServerRead,
      .update = resourceDataCenterServerUpdate,
      .del = resourceDataCenterServerDelete,
      .importer = tf::Importer{resourceDataCenterServerImport},
      .identity =
          tf::Identity{
              .attributes = {SiteIdentity(),
                             TextIdentity("dc_id", "dc_id", "Identifier of the data center."),
                             TextIdentity("server_id", "id", "Identifier of the server.")}},
  };
}

}  // namespace tessaro
