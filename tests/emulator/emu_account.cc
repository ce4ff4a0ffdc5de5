// "account": the answer that the credential check gets, in the shape (and
// with the JSON types) of the service's account record.
#include "emulator.h"

namespace emu {
namespace {

Json AccountRecord() {
  return Json{
      {"email", "owner@example.com"},
      {"plan_id", "ent100"},
      {"plan_name", "Enterprise 100"},
      {"trial_end_date", ""},
      {"account_id", 4242},
      {"ref_id", ""},
      {"user_name", "Example Owner"},
      {"account_name", "Example Inc."},
      {"logins",
       Json::array(
           {{{"login_id", 77001}, {"email", "owner@example.com"}, {"email_verified", true}}})},
      {"support_level", "Standard"},
      {"supprt_all_tls_versions", false},
      {"wildcard_san_for_new_sites", "Default"},
      {"naked_domain_san_for_new_www_sites", true},
  };
}

}  // namespace

void RegisterAccount(Emulator& e) {
  e.OnV1("account", [](Emulator&, const Form&) {
    const Json account = AccountRecord();
    Json answer{{"account", account}};
    for (const auto& [key, value] : account.items()) {
      if (key != "trial_end_date") answer[key] = value;
    }
    answer["res"] = 0;
    answer["res_message"] = "OK";
    answer["debug_info"] = {{"id-info", "999999"}};
    return answer;
  });
}

}  // namespace emu
