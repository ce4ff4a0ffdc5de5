// Answer records of the data center and data center server operations.
// The service lists every identifier and flag as a JSON string, so these
// members are strings: a number or a boolean in their place fails to decode.
// Every `res` is held as the JSON value it is and tested against the
// operation's accepted codes.
#pragma once

#include <string>
#include <vector>

#include "tessaro/api/record.h"

namespace tessaro {

// One server of a data center, as "sites/dataCenters/list" gives it.
struct DataCenterServer {
  std::string ID;
  std::string Enabled;
  std::string Address;
  std::string IsStandBy;
};

// One element of the listing's "DCs".
struct DataCenter {
  std::string ID;
  std::string Enabled;
  std::vector<DataCenterServer> Servers;
  std::string Name;
  std::string ContentOnly;
  std::string IsActive;
};

struct DataCenterAddResponse {
  Dynamic Res;
  std::string DataCenterID;
};

struct DataCenterListResponse {
  Dynamic Res;
  std::vector<DataCenter> DCs;
};

struct DataCenterEditResponse {
  Dynamic Res;
  std::string ResMessage;
};

struct DataCenterDeleteResponse {
  Dynamic Res;
  std::string ResMessage;
};

struct DataCenterServerAddResponse {
  Dynamic Res;
  std::string ServerID;
};

struct DataCenterServerEditResponse {
  Dynamic Res;
  std::string DataCenterID;
};

struct DataCenterServerDeleteResponse {
  Dynamic Res;
  std::string ServerID;
};

TESSARO_RECORD(DataCenterServer, Field("id", &DataCenterServer::ID),
               Field("enabled", &DataCenterServer::Enabled),
               Field("address", &DataCenterServer::Address),
               Field("isStandby", &DataCenterServer::IsStandBy));
TESSARO_RECORD(DataCenter, Field("id", &DataCenter::ID), Field("enabled", &DataCenter::Enabled),
               Field("servers", &DataCenter::Servers), Field("name", &DataCenter::Name),
               Field("contentOnly", &DataCenter::ContentOnly),
               Field("isActive", &DataCenter::IsActive));
TESSARO_RECORD(DataCenterAddResponse, Field("res", &DataCenterAddResponse::Res),
               Field("datacenter_id", &DataCenterAddResponse::DataCenterID));
TESSARO_RECORD(DataCenterListResponse, Field("res", &DataCenterListResponse::Res),
               Field("DCs", &DataCenterListResponse::DCs));
TESSARO_RECORD(DataCenterEditResponse, Field("res", &DataCenterEditResponse::Res),
               Field("res_message", &DataCenterEditResponse::ResMessage));
TESSARO_RECORD(DataCenterDeleteResponse, Field("res", &DataCenterDeleteResponse::Res),
               Field("res_message", &DataCenterDeleteResponse::ResMessage));
TESSARO_RECORD(DataCenterServerAddResponse, Field("res", &DataCenterServerAddResponse::Res),
               Field("server_id", &DataCenterServerAddResponse::ServerID));
TESSARO_RECORD(DataCenterServerEditResponse, Field("res", &DataCenterServerEditResponse::Res),
               Field("datacenter_id", &DataCenterServerEditResponse::DataCenterID));
TESSARO_RECORD(DataCenterServerDeleteResponse, Field("res", &DataCenterServerDeleteResponse::Res),
               Field("server_id", &DataCenterServerDeleteResponse::ServerID));

}  // namespace tessaro
