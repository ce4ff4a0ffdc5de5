// Data centers of a site and their servers: seven version 1 operations, each
// a row of texts plus one CallV1.
#include "tessaro/api/data_center.h"

#include <string>
#include <utility>

#include "base/log.h"
#include "tessaro/api/call.h"
#include "tessaro/api/client.h"

namespace tessaro {

namespace {

// What an operation adds to the standard call pattern. Every format takes the
// operation's first argument for its first "%s".
struct DataCenterOp {
  // The format holds one "%s", filled with the operation's identifying argument, and carries its
  // own line end.
  const char* info;  // the "[INFO]" line
  V1Operation op;
  // Run hands t, p and s to Texts in this order. All three are plain text pointers, so swapping
  // two of them in a row still compiles and shows only in the wording of an error.
  const char* t;
  const char* p;
  const char* s;
  // Set for the two adds and the list, where a parse error also carries "\nresponse: " and the raw
  // answer. Rows that leave it out get the bare cause.
  bool p_with_response = false;
};

// No codes are listed after the debug format, so only "0" counts as success here, as in every row
// without a list. The tests compare these texts to the letter, spacing included, so a change of
// wording has to be made in both places.
const DataCenterOp kAdd{
    "[INFO] Adding Tessaro data center for siteID: %s\n",
    {"sites/dataCenters/add", "[DEBUG] Tessaro add data center JSON response: %s\n"},
    "Error from Tessaro service when adding data center for siteID %s: %s",
    "Error parsing add data center JSON response for siteID %s: %s",
    "Error from Tessaro service when adding data center for siteID %s: %s",
    true};
// The parse text has no colon between its two "%s": for site 1234 it reads "siteID: 1234 " and
// then the cause.
const DataCenterOp kList{
    "[INFO] Getting Tessaro data centers (site_id: %s)\n",
    {"sites/dataCenters/list", "[DEBUG] Tessaro data centers JSON response: %s\n"},
    "Error getting data centers for siteID %s: %s",
    "Error parsing data centers list JSON response for siteID: %s %s",
    "Error from Tessaro service when getting data centers list (site_id: %s): %s",
    true};
const DataCenterOp kEdit{
    "[INFO] Editing Tessaro data center for dcID: %s\n",
    {"sites/dataCenters/edit", "[DEBUG] Tessaro edit data center JSON response: %s\n"},
    "Error editing data center  for dcID: %s: %s",
    "Error parsing edit dta center JSON response for dcID %s: %s",
    "Error from Tessaro service when editing data center for dcID %s: %s"};
// "2" and "9413" (the site is gone) mean there is nothing left to delete.
const DataCenterOp kDelete{"[INFO] Deleting Tessaro data center id: %s\n",
                           {"sites/dataCenters/delete",
                            "[DEBUG] Tessaro delete data center JSON response: %s\n",
                            {"0", "2", "9413"}},
                           "Error deleting data center (dc_id: %s): %s",
                           "Error parsing delete data center JSON response (dc_id: %s): %s",
                           "Error from Tessaro service when deleting data center (dc_id: %s): %s"};
const DataCenterOp kServerAdd{
    "[INFO] Adding Tessaro data center server for dcID: %s\n",
    {"sites/dataCenters/servers/add", "[DEBUG] Tessaro add data center JSON response: %s\n"},
    "Error from Tessaro service when adding data center server for dcID %s: %s",
    "Error parsing add data center server JSON response for dcID %s: %s",
    "Error from Tessaro service when adding data center server for dcID %s: %s",
    true};
// The identifier in these texts is the server's, not that of its data center, which this operation
// never sends.
const DataCenterOp kServerEdit{
    "[INFO] Editing Tessaro data center server for serverID: %s\n",
    {"sites/dataCenters/servers/edit",
     "[DEBUG] Tessaro edit data center server JSON response: %s\n"},
    "Error editing data center server for serverID: %s: %s",
    "Error parsing edit data center server JSON response for serverID %s: %s",
    "Error from Tessaro service when editing data center server for serverID %s: %s"};
// "2" counts as done here too, but "9413" does not: a server delete answered with that code is
// reported as an error.
const DataCenterOp kServerDelete{
    "[INFO] Deleting Tessaro data center server ID: %s\n",
    {"sites/dataCenters/servers/delete",
     "[DEBUG] Tessaro delete data center server JSON response: %s\n",
     {"0", "2"}},
    "Error deleting data center server (server_id: %s): %s",
    "Error parsing delete data center server JSON response (server_id: %s): %s",
    "Error from Tessaro service when deleting data center server (server_id: %s): %s"};

// The one path all seven operations take. Rec is the record the answer is decoded into, and id is
// used for texts only, so the caller must also put it into the form under the key the operation
// expects.
template <class Rec>
Answer<Rec> Run(const Client& c, const DataCenterOp& o, const std::string& id, Form form) {
  // Logged before the call, so the line appears even when the service can't be reached. Only the
  // identifier is shown, not the rest of the form.
  base::Logf(o.info, id);
  ErrorTexts texts = Texts(o.t, o.p, o.s, id);
  // Texts is not given this flag, so it has to be copied before the call; without this line the
  // adds and the list would lose the response part of their parse errors.
  texts.p_with_response = o.p_with_response;
  return CallV1<Rec>(c, o.op, texts, std::move(form));
}

}  // namespace

// All five fields are sent, even empty ones: an empty is_content goes out as "is_content=".
// Success does not promise an identifier, since an answer without "datacenter_id" leaves
// DataCenterID empty.
base::Result<DataCenterAddResponse> Client::AddDataCenter(const std::string& site_id,
                                                          const std::string& name,
                                                          const std::string& server_address,
                                                          const std::string& is_standby,
                                                          const std::string& is_content) const {
  return RecordOrError(Run<DataCenterAddResponse>(*this, kAdd, site_id,
                                                  {{"site_id", site_id},
                                                   {"name", name},
                                                   {"server_address", server_address},
                                                   {"is_standby", is_standby},
                                                   {"is_content", is_content}}));
}

// Returns the whole Answer, not a Result, so a record can arrive together with an error: code 9413
// with an empty "DCs" gives both. Callers must test status and not take the presence of a record
// for success.
Answer<DataCenterListResponse> Client::ListDataCenters(const std::string& site_id) const {
  return Run<DataCenterListResponse>(*this, kList, site_id, {{"site_id", site_id}});
}

base::Result<DataCenterEditResponse> Client::EditDataCenter(const std::string& dc_id,
                                                            const std::string& name,
                                                            const std::string& is_standby,
                                                            const std::string& is_content,
                                                            const std::string& is_enabled) const {
  // Only the settings given are sent; the service keeps the others.
  Form form{{"dc_id", dc_id}};
  // An empty string means "not given", so this call can't set a field to empty text. With only
  // is_standby set to "true" for data center 77 the form is dc_id and is_standby; with nothing set
  // the request still goes out, with dc_id alone.
  for (auto& [key, value] : Form{{"name", name},
                                 {"is_standby", is_standby},
                                 {"is_content", is_content},
                                 {"is_enabled", is_enabled}}) {
    if (!value.empty()) form.emplace_back(key, value);
  }
  return RecordOrError(Run<DataCenterEditResponse>(*this, kEdit, dc_id, std::move(form)));
}

// Only the outcome is kept and the decoded record is dropped. Because "2" and "9413" are accepted,
// the caller can't tell a fresh delete from one that found nothing.
base::Status Client::DeleteDataCenter(const std::string& dc_id) const {
  return Run<DataCenterDeleteResponse>(*this, kDelete, dc_id, {{"dc_id", dc_id}}).status;
}

base::Result<DataCenterServerAddResponse> Client::AddDataCenterServer(
    const std::string& dc_id, const std::string& server_address,
    const std::string& is_standby) const {
  return RecordOrError(Run<DataCenterServerAddResponse>(
      *this, kServerAdd, dc_id,
      {{"dc_id", dc_id}, {"server_address", server_address}, {"is_standby", is_standby}}));
}

// Unlike EditDataCenter, this sends every field, empty or not, so a caller can't leave a setting
// out by passing an empty string.
base::Result<DataCenterServerEditResponse> Client::EditDataCenterServer(
    const std::string& server_id, const std::string& server_address, const std::string& is_standby,
    const std::string& is_enabled) const {
  return RecordOrError(Run<DataCenterServerEditResponse>(*this, kServerEdit, server_id,
                                                         {{"server_id", server_id},
                                                          {"server_address", server_address},
                                                          {"is_standby", is_standby},
                                                          {"is_enabled", is_enabled}}));
}

base::Status Client::DeleteDataCenterServer(const std::string& server_id) const {
  return Run<DataCenterServerDeleteResponse>(*this, kServerDelete, server_id,
                                             {{"server_id", server_id}})
      .status;
}

}  // namespace tessaro
