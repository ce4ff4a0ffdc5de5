// The exception resource's callbacks on a real handle, against a scripted
// service on loopback.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "base/format.h"
#include "framework/resource_data.h"
#include "tessaro/api/client.h"
#include "tessaro/provider.h"
#include "testing/test_server.h"

namespace tessaro {
namespace {

using ::testing::HasSubstr;

// Drives the exception resource's read, create, update and import callbacks against a scripted
// server, then checks the handle, the log and the recorded requests. Replies are queued on server_
// before a callback runs and are used up in that order, one for each request. Handle builds a
// resource for site 42 with a few parameters already set, so a test can tell what a callback
// overwrote from what it left alone.
class SecurityRuleExceptionResource : public ::testing::Test {
 protected:
  tf::ResourceData Handle(const std::string& rule_id, const std::string& id,
                          const std::string& ips = "1.1.1.1") {
    return tf::ResourceData(&resource_.attributes,
                            {{"site_id", tf::Value::Int(42)},
                             {"rule_id", tf::Value::String(rule_id)},
                             {"ips", tf::Value::String(ips)},
                             {"client_app_types", tf::Value::String("4")},
                             {"user_agents", tf::Value::String("curl")}},
                            id);
  }
  // The client's credentials appear in the recorded bodies as api_id=id1 and api_key=key1.
  tf::Meta Meta() { return server_.MakeClient(); }

  tf::Resource resource_ = resourceSecurityRuleException();
  testing::TestServer server_;
};

// A status answer with one rule holding the given exceptions, listed under
// "acls" or "waf".
std::string Status(const std::string& list, const std::string& rule_id,
                   const std::string& exceptions) {
  // The rule "other" is listed first, so code that took the first rule without comparing IDs would
  // fail. `exceptions` is pasted in as raw JSON and has to be a complete list. Only the named list
  // is present in the answer, which lets a case put a rule in the wrong one.
  return R"({"res":0,"security":{")" + list + R"(":{"rules":[{"id":"other","exceptions":[]},)" +
         R"({"id":")" + rule_id + R"(","exceptions":)" + exceptions + "}]}}}";
}

// The read returns ok in every case here; whether the exception was found shows only in the
// resource ID, which is kept or emptied.
TEST_F(SecurityRuleExceptionResource, ReadFindsTheExceptionOrDropsTheResource) {
  const std::string ips_value = R"([{"id":7,"values":[{"id":"ips","name":"9.9.9.9"}]}])";
  struct Case {
    std::string name;
    std::string rule_id;
    std::string id;  // the resource ID before the read
    std::string answer;
    bool found;
    std::string ips;  // the `ips` attribute after the read
    std::string log;  // a line the read writes
  };
  const std::vector<Case> cases = {
      {"waf rule, first value names an attribute", "api.threats.ddos", "7",
       Status("waf", "api.threats.ddos", ips_value), true, "9.9.9.9",
       "[INFO] Read Tessaro security rule exception whitelist_id (7) and rule_id "
       "(api.threats.ddos) on site_id (42)\n"},
      {"acl rule searched among the ACL rules", "api.acl.blacklisted_ips", "7",
       Status("acls", "api.acl.blacklisted_ips", ips_value), true, "9.9.9.9", "[INFO] Read"},
      {"acl rule listed only among the WAF rules", "api.acl.blacklisted_ips", "7",
       Status("waf", "api.acl.blacklisted_ips", ips_value), false, "1.1.1.1",
       "[ERROR] Read Tessaro security rule exception failed, exception not found: whitelist_id "
       "(7) and rule_id (api.acl.blacklisted_ips) on site_id (42)\n"},
      {"waf rule listed only among the ACL rules", "api.threats.ddos", "7",
       Status("acls", "api.threats.ddos", ips_value), false, "1.1.1.1", "exception not found"},
      {"first value names no attribute", "api.threats.ddos", "7",
       Status("waf", "api.threats.ddos",
              R"([{"id":7,"values":[{"id":"api.rule_exception_type.client_ip","name":"IP"},)"
              R"({"id":"ips","name":"2.2.2.2"}]}])"),
       true, "1.1.1.1", "[INFO] Read"},
      {"first value names an attribute of another type", "api.threats.ddos", "7",
       Status("waf", "api.threats.ddos", R"([{"id":7,"values":[{"id":"site_id","name":"x"}]}])"),
       true, "1.1.1.1", "[INFO] Read"},
      {"empty values", "api.threats.ddos", "7",
       Status("waf", "api.threats.ddos", R"([{"id":7,"values":[]}])"), false, "1.1.1.1",
       "exception not found"},
      {"other whitelist ID", "api.threats.ddos", "8", Status("waf", "api.threats.ddos", ips_value),
       false, "1.1.1.1", "exception not found"},
      {"rule ID compared exactly", "API.THREATS.DDOS", "7",
       Status("waf", "api.threats.ddos", ips_value), false, "1.1.1.1", "exception not found"},
      {"non-decimal ID reads as 0", "api.threats.ddos", "42/api.threats.ddos",
       Status("waf", "api.threats.ddos", R"([{"id":0,"values":[{"id":"ips","name":"0.0.0.0"}]}])"),
       true, "0.0.0.0",
       "[INFO] Reading Tessaro security rule exception whitelist_id (0) on rule_id "
       "(api.threats.ddos) \n"},
      {"site gone", "api.threats.ddos", "7", R"({"res":9413,"res_message":"Unknown site"})", false,
       "1.1.1.1",
       "[INFO] Tessaro Site ID 42 has already been deleted: Error from Tessaro service when "
       "getting security rule exceptions (site_id: 42): {\"res\":9413,\"res_message\":\"Unknown "
       "site\"}\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    server_.Reply(c.answer);
    tf::ResourceData d = Handle(c.rule_id, c.id);
    ::testing::internal::CaptureStderr();
    base::Status st = resource_.read(d, Meta());
    // The capture spans the read alone, so the expected line cannot come from the set-up.
    std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_TRUE(st.ok()) << st.message();
    // A found exception leaves the ID exactly as given, even the non-decimal one: the read does
    // not rewrite it as a number.
    EXPECT_EQ(d.Id(), c.found ? c.id : "");
    EXPECT_EQ(d.GetString("ips"), c.ips);
    // This matters for the case whose first value is named site_id with the text "x": text does
    // not replace the integer attribute.
    EXPECT_EQ(d.GetInt("site_id"), 42);
    EXPECT_EQ(d.GetString("client_app_types"), "4");  // other parameters keep their values
    EXPECT_THAT(log, HasSubstr(c.log));
  }
}

// An error answer has to stay distinct from a missing exception: the read fails, and the log line
// ends in the same message that the status carries.
TEST_F(SecurityRuleExceptionResource, ReadFailsOnOtherListErrors) {
  // Only the number 9413 means the site is gone; the text "9413" is an
  // ordinary service error.
  for (const std::string answer : {R"({"res":"9413"})", R"({"res":1})", "not json"}) {
    SCOPED_TRACE(answer);
    server_.Reply(answer);
    tf::ResourceData d = Handle("api.threats.ddos", "7");
    ::testing::internal::CaptureStderr();
    base::Status st = resource_.read(d, Meta());
    std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_FALSE(st.ok());
    // The ID survives, unlike when the exception is not listed, so the next read can still look
    // for it.
    EXPECT_EQ(d.Id(), "7");
    EXPECT_THAT(log, HasSubstr("[ERROR] Could not read Tessaro security rule exception "
                               "whitelist_id (7) on rule_id (api.threats.ddos) " +
                               st.message() + "\n"));
  }
}

TEST_F(SecurityRuleExceptionResource, UpdatePassesTheRulesAttributes) {
  // bot_access_control accepts client_app_types on add, but the update does
  // not hand it to the edit; a rule outside the table sends nothing at all.
  server_.Reply(R"({"res":0})");
  // The first reply answers the edit and this one the read that follows it; the order of the two
  // calls matters.
  server_.Reply(Status("waf", "api.threats.bot_access_control",
                       R"([{"id":7,"values":[{"id":"user_agents","name":"curl"}]}])"));
  tf::ResourceData d = Handle("api.threats.bot_access_control", "7");
  ASSERT_TRUE(resource_.update(d, Meta()).ok());
  EXPECT_EQ(d.Id(), "7");

  // One reply is enough, since this rule has no row in the update table and only the read goes
  // out. The empty exception list makes that read drop the resource, and the update still returns
  // ok.
  server_.Reply(Status("waf", "api.acl.whitelisted_ips", "[]"));
  tf::ResourceData unknown = Handle("api.acl.whitelisted_ips", "7");
  ::testing::internal::CaptureStderr();
  EXPECT_TRUE(resource_.update(unknown, Meta()).ok());
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_THAT(log, HasSubstr("[INFO] Updated Tessaro security rule exception for rule_id "
                             "(api.acl.whitelisted_ips) on site_id (42)\n"));

  auto requests = server_.requests();
  // Edit and read for the first update, the read alone for the second.
  ASSERT_EQ(requests.size(), 3u);
  // The handle also holds client_app_types "4", which is absent here. url_patterns and urls belong
  // to the rule's row but are not configured, and they do not appear as empty fields.
  EXPECT_EQ(requests[0].body,
            "api_id=id1&api_key=key1&ips=1.1.1.1&rule_id=api.threats.bot_access_control&"
            "site_id=42&user_agents=curl&whitelist_id=7");
  EXPECT_EQ(requests[1].path, "/api/prov/v1/sites/status");
  EXPECT_EQ(requests[2].path, "/api/prov/v1/sites/status");
}

// The client refuses the rule ID itself, so no reply is queued; a request that went out would be
// recorded and fail the last check.
TEST_F(SecurityRuleExceptionResource, CreateWithUnknownRuleFailsBeforeAnyRequest) {
  tf::ResourceData d = Handle("api.acl.whitelisted_ips", "");
  ::testing::internal::CaptureStderr();
  base::Status st = resource_.create(d, Meta());
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(st.message(),
            "Error configuring security rule exception: invalid rule_id (api.acl.whitelisted_ips)");
  EXPECT_THAT(log, HasSubstr("[ERROR] Could not create Tessaro security rule exception for "
                             "rule_id (api.acl.whitelisted_ips) on site_id (42), " +
                             st.message() + "\n"));
  EXPECT_EQ(d.Id(), "");
  EXPECT_TRUE(server_.requests().empty());
}

// Runs the importer without the read that would normally follow, so the handle shows just what the
// import ID supplied.
TEST_F(SecurityRuleExceptionResource, Import) {
  struct Case {
    std::string id;
    int64_t site_id;
    std::string rule_id;
    std::string resource_id;  // after the import
  };
  const std::vector<Case> cases = {
      // Names only the rule: the ID stays, and the read finds no exception.
      {"42/api.threats.ddos", 42, "api.threats.ddos", "42/api.threats.ddos"},
      {"-3/api.threats.ddos/17", -3, "api.threats.ddos", "17"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.id);
    // The handle starts with site_id 42 and an empty rule_id, so -3 and both rule IDs can only
    // have come from the import ID.
    tf::ResourceData d = Handle("", c.id);
    auto imported = resource_.importer->state(d, Meta());
    ASSERT_TRUE(imported.ok()) << imported.error();
    ASSERT_EQ(imported->size(), 1u);
    const tf::ResourceData& out = imported->front();
    EXPECT_EQ(out.GetInt("site_id"), c.site_id);
    EXPECT_EQ(out.GetString("rule_id"), c.rule_id);
    EXPECT_EQ(out.Id(), c.resource_id);
  }

  // A wrong number of parts and an empty part give the same message. The last ID contains a quote
  // character, which the message has to show escaped.
  for (const std::string id :
       {"42", "42/", "/api.threats.ddos", "42/api.threats.ddos/", "1/2/3/4", "a\"b"}) {
    tf::ResourceData d = Handle("", id);
    EXPECT_EQ(resource_.importer->state(d, Meta()).error(),
              "unexpected format of ID (" + base::Quote(id) + "), expected site_id/rule_id");
  }
  // A site ID that is not a decimal integer: the parser's error, which
  // quotes the part.
  for (const std::string id : {"a\"b/api.threats.ddos", "4x/api.threats.ddos/5"}) {
    tf::ResourceData d = Handle("", id);
    auto imported = resource_.importer->state(d, Meta());
    ASSERT_FALSE(imported.ok()) << id;
    // For "4x/api.threats.ddos/5" the error must quote "4x": digits followed by other characters
    // are refused, not cut down to 4.
    EXPECT_THAT(imported.error(), HasSubstr(base::Quote(base::Split(id, "/")[0]))) << id;
  }
  EXPECT_TRUE(server_.requests().empty());
}

}  // namespace
}  // namespace tessaro
