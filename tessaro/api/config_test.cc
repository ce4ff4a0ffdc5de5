/*
 * Checks the step from Config to client: blank values are refused locally, accepted credentials
 * are sent exactly as configured, and a failed account check surfaces as an error text. Each test
 * calls Config::Client() and compares its error, or the request that the test server recorded.
 */
#include "tessaro/api/config.h"

#include <gtest/gtest.h>

#include <string>

#include "tessaro/api/client.h"
#include "testing/test_server.h"

namespace tessaro {
namespace {

using testing::TestServer;

TEST(ConfigClientTest, BlankValuesFailBeforeAnyRequest) {
  TestServer server;
  const std::string v1 = server.base() + "/api/prov/v1";
  const std::string v2 = server.base() + "/api/prov/v2";
  // When both credentials are empty the identifier is reported, since it is checked first. The
  // bytes e3 80 80 c2 a0 are U+3000 and U+00A0 in UTF-8, so blank means Unicode white space and
  // not just ASCII.
  struct Case {
    std::string id, key, base, vorn_base, want;
  } cases[] = {
      {"", "", v1, v2, "API Identifier (api_id) must be provided"},  // the identifier first
      {" \t\n", "key1", v1, v2, "API Identifier (api_id) must be provided"},
      {"\xe3\x80\x80\xc2\xa0", "key1", v1, v2, "API Identifier (api_id) must be provided"},
      {"id1", "", v1, v2, "API Key (api_key) must be provided"},
      {"id1", "  ", v1, v2, "API Key (api_key) must be provided"},
      {"id1", "key1", " ", v2, "Base URL must be provided"},
      {"id1", "key1", v1, "", "Vorn Rule Base URL must be provided"},
  };
  for (const Case& c : cases) {
    Config config{base::Secret(c.id), base::Secret(c.key), c.base, c.vorn_base};
    auto client = config.Client();
    EXPECT_EQ(client.error(), c.want);
  }
  // The version 1 URL of most cases points at this running server, so a verification call made too
  // early would have been recorded here.
  EXPECT_TRUE(server.requests().empty());
}

TEST(ConfigClientTest, VerifiedClientSendsCredentialsUnchanged) {
  TestServer server;
  server.Reply(
      "{\"account\":{\"email\":\"a@example.com\",\"account_id\":12,\"logins\":[{\"login_id\":7,"
      "\"email\":\"a@example.com\",\"email_verified\":true}],\"supprt_all_tls_versions\":false,"
      "\"wildcard_san_for_new_sites\":\"Default\"},\"account_id\":12,\"plan_id\":\"ent\","
      "\"wildcard_san_for_new_sites\":\"Default\",\"res\":0,\"res_message\":\"OK\","
      "\"debug_info\":{\"id-info\":\"999999\"}}");
  // The identifier has blanks at both ends and inside. Form encoding turns each into "+", so " id
  // 1 " must arrive as "+id+1+"; a trimmed value would arrive as "id+1".
  auto client = server.MakeConfig(" id 1 ", "key1").Client();
  ASSERT_TRUE(client.ok()) << client.error();
  // Building the client costs exactly one request, the account check.
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].path, "/api/prov/v1/account");
  EXPECT_EQ(server.requests()[0].body, "api_id=+id+1+&api_key=key1");
  EXPECT_EQ((*client)->config().APIID.Reveal(), " id 1 ");
}

TEST(ConfigClientTest, VerifyErrors) {
  TestServer server;
  const std::string wrong_key = "{\"res\":1,\"res_message\":\"Authentication parameters missing\"}";
  // The status is 401, yet the JSON body is still read and quoted whole in the error.
  server.Reply(wrong_key, 401);
  ::testing::internal::CaptureStderr();
  auto denied = server.MakeConfig("id1", "wrong-key-77").Client();
  std::string log = ::testing::internal::GetCapturedStderr();
  EXPECT_EQ(denied.error(), "Error from Tessaro service when checking account: " + wrong_key);
  EXPECT_NE(log.find("[INFO] Checking API credentials for client instantiation\n"),
            std::string::npos);
  // The rejected key must not show up in the log.
  EXPECT_EQ(log.find("wrong-key-77"), std::string::npos);

  // The id is sent as text where an int64 is expected, so parsing fails and the error names the
  // field, even though `res` is 0.
  server.Reply("{\"res\":0,\"account_id\":\"12\"}");
  EXPECT_EQ(server.MakeConfig().Client().error(),
            "Error parsing account JSON response: json: cannot unmarshal string into field "
            "account_id of type int64");

  // Nothing listens on this port, so the account call fails in transport.
  std::string base = "http://127.0.0.1:" + std::to_string(testing::UnusedLoopbackPort());
  Config nowhere{base::Secret("id1"), base::Secret("key1"), base + "/api/prov/v1", base + "/v2"};
  std::string t = nowhere.Client().error();
  std::string want = "Error checking account: Post \"" + base + "/api/prov/v1/account\": ";
  // rfind with position 0 can match only at the start, which makes this a prefix test.
  EXPECT_EQ(t.rfind(want, 0), 0u) << t;
  // Some reason must follow the prefix; its wording is left open.
  EXPECT_GT(t.size(), want.size());
}

}  // namespace
}  // namespace tessaro
