// Data centers and their servers. Each site keeps its "DCs" list in the shape
// "sites/dataCenters/list" answers it: identifiers and flags as JSON strings.
// A data center's "isActive" is the opposite of the standby flag it was
// given ("true" unless is_standby is "true"), and a data center added
// without the content flag lists "contentOnly" as "false", as the service
// lists them. Unknown data centers and servers are answered with res 2.
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "emulator.h"

namespace emu {

namespace {

constexpr int64_t kNotFound = 2;

std::string Get(const Form& form, const std::string& key) {
  auto it = form.find(key);
  return it == form.end() ? "" : it->second;
}

Json NewServer(Emulator& e, const std::string& address, const std::string& is_standby) {
  return Json{{"id", std::to_string(e.NewId())},
              {"enabled", "true"},
              {"address", address},
              {"isStandby", is_standby}};
}

// The data center with this ID in any site, or nullptr.
Json* FindDataCenter(Emulator& e, const std::string& dc_id, Site** site = nullptr) {
  for (auto& [id, s] : e.sites) {
    for (Json& dc : s.data_centers) {
      if (dc.value("id", "") == dc_id) {
        if (site) *site = &s;
        return &dc;
      }
    }
  }
  return nullptr;
}

// The server with this ID in any data center, or nullptr.
Json* FindServer(Emulator& e, const std::string& server_id, Json** owner = nullptr) {
  for (auto& [id, s] : e.sites) {
    for (Json& dc : s.data_centers) {
      for (Json& server : dc["servers"]) {
        if (server.value("id", "") == server_id) {
          if (owner) *owner = &dc;
          return &server;
        }
      }
    }
  }
  return nullptr;
}

// "isActive" for a standby flag as the form carries it.
std::string ActiveFor(const std::string& is_standby) { return is_standby == "true" ? "false" : "true"; }

void EraseById(Json& list, const std::string& id) {
  std::erase_if(list.get_ref<Json::array_t&>(),
                [&](const Json& x) { return x.value("id", "") == id; });
}

// Copies the form fields that are present onto members of `obj`.
void Apply(const Form& form, Json& obj,
           std::initializer_list<std::pair<const char*, const char*>> field_to_member) {
  for (const auto& [field, member] : field_to_member) {
    auto it = form.find(field);
    if (it != form.end()) obj[member] = it->second;
  }
}

Json AddDataCenter(Emulator& e, const Form& form) {
  Json answer;
  Site* site = e.FindSite(form, &answer);
  if (!site) return answer;
  Json dc{{"id", std::to_string(e.NewId())},
          {"enabled", "true"},
          {"servers", Json::array({NewServer(e, Get(form, "server_address"), "false")})},
          {"name", Get(form, "name")},
          {"contentOnly", Get(form, "is_content").empty() ? "false" : Get(form, "is_content")},
          {"isActive", ActiveFor(Get(form, "is_standby"))}};
  answer = Emulator::Ok();
  answer["datacenter_id"] = dc["id"];
  site->data_centers.push_back(std::move(dc));
  return answer;
}

Json ListDataCenters(Emulator& e, const Form& form) {
  Json answer;
  Site* site = e.FindSite(form, &answer);
  if (!site) return answer;
  answer = Emulator::Ok();
  answer["DCs"] = site->data_centers;
  return answer;
}

Json EditDataCenter(Emulator& e, const Form& form) {
  Json* dc = FindDataCenter(e, Get(form, "dc_id"));
  if (!dc) return Emulator::Error(kNotFound, "Data center not found");
  Apply(form, *dc, {{"name", "name"}, {"is_content", "contentOnly"}, {"is_enabled", "enabled"}});
  if (form.count("is_standby")) (*dc)["isActive"] = ActiveFor(Get(form, "is_standby"));
  return Emulator::Ok();
}

Json DeleteDataCenter(Emulator& e, const Form& form) {
  Site* site = nullptr;
  const std::string dc_id = Get(form, "dc_id");
  if (!FindDataCenter(e, dc_id, &site)) return Emulator::Error(kNotFound, "Data center not found");
  EraseById(site->data_centers, dc_id);
  return Emulator::Ok();
}

Json AddServer(Emulator& e, const Form& form) {
  Json* dc = FindDataCenter(e, Get(form, "dc_id"));
  if (!dc) return Emulator::Error(kNotFound, "Data center not found");
  Json server = NewServer(e, Get(form, "server_address"), Get(form, "is_standby"));
  Json answer = Emulator::Ok();
  answer["server_id"] = server["id"];
  (*dc)["servers"].push_back(std::move(server));
  return answer;
}

Json EditServer(Emulator& e, const Form& form) {
  Json* dc = nullptr;
  Json* server = FindServer(e, Get(form, "server_id"), &dc);
  if (!server) return Emulator::Error(kNotFound, "Server not found");
  Apply(form, *server,
        {{"server_address", "address"}, {"is_standby", "isStandby"}, {"is_enabled", "enabled"}});
  Json answer = Emulator::Ok();
  answer["datacenter_id"] = (*dc)["id"];
  return answer;
}

Json DeleteServer(Emulator& e, const Form& form) {
  Json* dc = nullptr;
  const std::string server_id = Get(form, "server_id");
  if (!FindServer(e, server_id, &dc)) return Emulator::Error(kNotFound, "Server not found");
  EraseById((*dc)["servers"], server_id);
  Json answer = Emulator::Ok();
  answer["server_id"] = server_id;
  return answer;
}

}  // namespace

void RegisterDataCenters(Emulator& e) {
  e.OnV1("sites/dataCenters/add", AddDataCenter);
  e.OnV1("sites/dataCenters/list", ListDataCenters);
  e.OnV1("sites/dataCenters/edit", EditDataCenter);
  e.OnV1("sites/dataCenters/delete", DeleteDataCenter);
  e.OnV1("sites/dataCenters/servers/add", AddServer);
  e.OnV1("sites/dataCenters/servers/edit", EditServer);
  e.OnV1("sites/dataCenters/servers/delete", DeleteServer);
}

}  // namespace emu
