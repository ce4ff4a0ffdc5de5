/*
 * Checks the JSON writer on its own, then drives add, read, update and delete through a real
 * client against a local HTTP test server. A test first scripts the server's replies, then makes
 * the calls, and last compares the recorded requests, the text logged to stderr and the returned
 * errors. Scripted replies are used up in call order, so the two sequences must stay matched.
 * Messages are pinned word for word where this code words them, and by start or end where the
 * decoder or transport supplies the rest.
 */
#include "tessaro/api/vorn_rule.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tessaro/api/client.h"
#include "testing/test_server.h"

namespace tessaro {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// Returns what f wrote to stderr. googletest allows one stderr capture at a time, so calls must
// not nest. A failing ASSERT inside f leaves only f, so the capture is still closed and the
// calling test goes on.
std::string Stderr(const std::function<void()>& f) {
  ::testing::internal::CaptureStderr();
  f();
  return ::testing::internal::GetCapturedStderr();
}

// Sets each member to a value that is neither zero nor shared with another member, so a dropped or
// swapped field changes the JSON. A member added to VornRule needs a value here and a place in the
// expected text.
VornRule FullRule() {
  VornRule r;
  r.Name = "n";
  r.Action = "RULE_ACTION_REWRITE_COOKIE";
  r.Filter = "URL == \"/a\"";
  r.ResponseCode = 302;
  r.AddMissing = true;
  r.From = "f";
  r.To = "t";
  r.RewriteName = "rn";
  r.DCID = 9;
  r.RateContext = "IP";
  r.RateInterval = 10;
  r.ErrorType = "error.type.all";
  r.ErrorResponseFormat = "json";
  r.ErrorResponseData = "{}";
  return r;
}

// Whole strings are compared, so member order, left-out zeros and escaping are all pinned at once.
TEST(VornRuleJsonTest, WritesMembersInOrderLeavingOutZeros) {
  struct Case {
    VornRule rule;
    std::string json;
  };
  VornRule empty;
  VornRule only_add_missing;
  only_add_missing.AddMissing = true;
  VornRule negative;
  // A member is left out only when it equals its type's default, so -1 is written although it is
  // not a useful positive code.
  negative.ResponseCode = -1;
  // Only the quote gains a backslash: the writer does not force ASCII, so ü stays as UTF-8, and <,
  // & and > pass through unchanged.
  negative.From = "ü\"<&>";
  const std::vector<Case> cases = {
      {empty, R"({"name":"","action":"","filter":""})"},
      {only_add_missing, R"({"name":"","action":"","filter":"","add_missing":true})"},
      {negative, R"({"name":"","action":"","filter":"","response_code":-1,"from":"ü\"<&>"})"},
      {FullRule(),
       R"({"name":"n","action":"RULE_ACTION_REWRITE_COOKIE","filter":"URL == \"/a\"",)"
       R"("response_code":302,"add_missing":true,"from":"f","to":"t","rewrite_name":"rn",)"
       R"("dc_id":9,"rate_context":"IP","rate_interval":10,"error_type":"error.type.all",)"
       R"("error_response_format":"json","error_response_data":"{}"})"},
  };
  for (const Case& c : cases) {
    base::Result<std::string> got = MarshalVornRule(c.rule);
    ASSERT_TRUE(got.ok()) << got.error();
    EXPECT_EQ(*got, c.json);
  }
}

TEST(VornRuleClientTest, SendsMethodsUrlsBodiesAndHeaders) {
  testing::TestServer server;
  auto client = server.MakeClient();
  const std::string rule_json = R"({"name":"n","action":"a","filter":"f","rule_id":42})";
  VornRule rule;
  rule.Name = "n";
  rule.Action = "a";
  rule.Filter = "f";
  // Three rule answers serve add, read and update in turn; the empty one after them is for delete,
  // which accepts it because it checks the status alone.
  for (int i = 0; i < 3; ++i) server.Reply(rule_json);
  server.Reply("");

  std::string log = Stderr([&] {
    base::Result<VornRuleWithID> added = client->AddVornRule("1234", rule);
    ASSERT_TRUE(added.ok()) << added.error();
    EXPECT_EQ(added->RuleID, 42);
    EXPECT_EQ(added->Filter, "f");
    VornRuleRead read = client->ReadVornRule("1234", 42);
    ASSERT_TRUE(read.error.ok()) << read.error.message();
    EXPECT_EQ(read.status, 200);
    // The optional must be tested before the next line dereferences it.
    ASSERT_TRUE(read.rule.has_value());
    EXPECT_EQ(read.rule->Name, "n");
    EXPECT_TRUE(client->UpdateVornRule("1234", 42, rule).ok());
    EXPECT_TRUE(client->DeleteVornRule("1234", 42).error.ok());  // 200, empty body
  });

  std::vector<testing::Recorded> reqs = server.requests();
  // Stops the test if a call was skipped, for instance after a failed ASSERT in the lambda, and
  // keeps the index into want within its four rows.
  ASSERT_EQ(reqs.size(), 4u);
  struct Want {
    const char* method;
    const char* path;
    const char* body;
    const char* content_type;
  };
  // Bodies carry just the three members that were set, with no rule_id. The content type is
  // expected for POST alone, since update sets no such header.
  const Want want[] = {
      {"POST", "/api/prov/v2/sites/1234/rules", R"({"name":"n","action":"a","filter":"f"})",
       "application/json"},
      {"GET", "/api/prov/v2/sites/1234/rules/42", "", ""},
      {"PUT", "/api/prov/v2/sites/1234/rules/42", R"({"name":"n","action":"a","filter":"f"})", ""},
      {"DELETE", "/api/prov/v2/sites/1234/rules/42", "", ""},
  };
  for (size_t i = 0; i < reqs.size(); ++i) {
    SCOPED_TRACE(want[i].method);
    EXPECT_EQ(reqs[i].method, want[i].method);
    EXPECT_EQ(reqs[i].path, want[i].path);
    EXPECT_EQ(reqs[i].query, "api_id=id1&api_key=key1");
    EXPECT_EQ(reqs[i].body, want[i].body);
    EXPECT_EQ(reqs[i].content_type, want[i].content_type);
  }
  // Each text is searched for separately, so this proves presence, not order. The delete line ends
  // right after the colon and space because its body is empty.
  for (const char* line : {
           "[INFO] Adding Tessaro Vorn Rule for Site ID 1234\n",
           "[DEBUG] Tessaro Add Vorn Rule JSON response: "
           R"({"name":"n","action":"a","filter":"f","rule_id":42})"
           "\n",
           "[INFO] Getting Tessaro Vorn Rule 42 for Site ID 1234\n",
           "[DEBUG] Tessaro Read Vorn Rule JSON response: {",
           "[INFO] Updating Tessaro Vorn Rule 42 for Site ID 1234\n",
           "[DEBUG] Tessaro Update Vorn Rule JSON response: {",
           "[INFO] Deleting Tessaro Vorn Rule 42 for Site ID 1234\n",
           "[DEBUG] Tessaro Delete Vorn Rule JSON response: \n",
       }) {
    EXPECT_THAT(log, HasSubstr(line));
  }
  EXPECT_THAT(log, Not(HasSubstr("key1")));
}

// Credentials and site IDs with characters that mean something in a URL
// arrive intact, and neither credential shows up in a log line or error.
TEST(VornRuleClientTest, EncodesSiteIdAndCredentials) {
  testing::TestServer server;
  // Unencoded, & would start a new parameter and # would cut off the query. The tail "ey" needs no
  // encoding, so it marks the key in both raw and encoded text.
  const std::string key = "k&#/ ey";
  auto client = server.MakeClient("i d", key);
  // One answer for all four calls: status 500 sends them through the status branch, which copies
  // the reply body into the error.
  server.Fallback([](const testing::Recorded&) {
    return testing::Scripted{500, R"({"message":"boom"})"};
  });
  std::vector<std::string> errors;
  std::string log = Stderr([&] {
    errors.push_back(client->AddVornRule("12&#/ 3", VornRule{}).error());
    errors.push_back(client->ReadVornRule("12&#/ 3", 42).error.message());
    errors.push_back(client->UpdateVornRule("12&#/ 3", 42, VornRule{}).error());
    errors.push_back(client->DeleteVornRule("12&#/ 3", 42).error.message());
  });
  std::vector<testing::Recorded> reqs = server.requests();
  ASSERT_EQ(reqs.size(), 4u);
  // The recorded path is decoded while the recorded query is as sent, so the site ID appears here
  // in its original form.
  EXPECT_EQ(reqs[0].path, "/api/prov/v2/sites/12&#/ 3/rules");
  for (size_t i = 1; i < reqs.size(); ++i)
    EXPECT_EQ(reqs[i].path, "/api/prov/v2/sites/12&#/ 3/rules/42");
  for (const auto& r : reqs) EXPECT_EQ(r.query, "api_id=i%20d&api_key=k%26%23%2F%20ey");
  EXPECT_EQ(errors[1],
            "Error status code 500 from Tessaro service when reading Vorn Rule 42 for Site ID "
            "12&#/ 3: {\"message\":\"boom\"}");
  for (const std::string& e : errors) {
    EXPECT_THAT(e, Not(HasSubstr("ey")));
  }
  // Looks for the key's start both raw and encoded. A bare & would not do, because the logged site
  // ID contains one.
  EXPECT_THAT(log, Not(HasSubstr("k&")));
  EXPECT_THAT(log, Not(HasSubstr("k%26")));
}

TEST(VornRuleClientTest, OnlyStatus200Succeeds) {
  testing::TestServer server;
  auto client = server.MakeClient();
  const std::string body = R"({"name":"n","action":"a","filter":"f","rule_id":42})";

  // The body is a well-formed rule, so it is the status test, which runs before decoding, that
  // rejects this 201.
  server.Reply(body, 201);
  EXPECT_EQ(
      client->AddVornRule("7", VornRule{}).error(),
      "Error status code 201 from Tessaro service when adding Vorn Rule for Site ID 7: " + body);

  server.Reply(R"({"message":"not found"})", 404);
  VornRuleRead gone = client->ReadVornRule("7", 42);
  EXPECT_FALSE(gone.rule.has_value());
  EXPECT_EQ(gone.status, 404);
  EXPECT_EQ(gone.error.message(),
            "Error status code 404 from Tessaro service when reading Vorn Rule 42 for Site ID 7: "
            "{\"message\":\"not found\"}");

  server.Reply("oops", 202);
  EXPECT_EQ(client->UpdateVornRule("7", 42, VornRule{}).error(),
            "Error status code 202 from Tessaro service when updating Vorn Rule 42 for Site ID 7: "
            "oops");

  server.Reply(R"({"message":"not found"})", 404);
  // The status code comes back beside the error.
  VornRuleDelete del = client->DeleteVornRule("7", 42);
  EXPECT_EQ(del.status, 404);
  EXPECT_EQ(del.error.message(),
            "Error status code 404 from Tessaro service when deleting Vorn Rule 42 for Site ID 7: "
            "{\"message\":\"not found\"}");

  // Delete does not decode its answer.
  server.Reply("not json");
  EXPECT_TRUE(client->DeleteVornRule("7", 42).error.ok());
}

TEST(VornRuleClientTest, DecodesAnswers) {
  testing::TestServer server;
  auto client = server.MakeClient();

  // An absent rule_id leaves RuleID at 0 and an unknown member is ignored; neither makes the read
  // fail.
  server.Reply(R"({"name":"n","action":"a","filter":"f","add_missing":true,"extra":[1]})");
  VornRuleRead no_id = client->ReadVornRule("7", 42);
  ASSERT_TRUE(no_id.error.ok()) << no_id.error.message();
  EXPECT_EQ(no_id.rule->RuleID, 0);
  EXPECT_TRUE(no_id.rule->AddMissing);

  // A string where an integer belongs is a decoding error. The status stays 200, because the
  // exchange itself succeeded.
  server.Reply(R"({"rule_id":"42"})");
  VornRuleRead bad = client->ReadVornRule("7", 42);
  EXPECT_FALSE(bad.rule.has_value());
  EXPECT_EQ(bad.status, 200);
  EXPECT_THAT(bad.error.message(),
              StartsWith("Error parsing Vorn Rule 42 JSON response for Site ID 7: "));
  EXPECT_THAT(bad.error.message(), EndsWith("\nresponse: {\"rule_id\":\"42\"}"));

  // Add must decode its answer, so an empty body with status 200 is an error here, unlike for
  // delete.
  server.Reply("");
  EXPECT_THAT(client->AddVornRule("7", VornRule{}).error(),
              StartsWith("Error parsing Vorn Rule JSON response for Site ID 7: "));
  server.Reply("<html>");
  std::string update = client->UpdateVornRule("7", 42, VornRule{}).error();
  EXPECT_THAT(update, StartsWith("Error parsing Vorn Rule 42 JSON response for Site ID 7: "));
  EXPECT_THAT(update, EndsWith("\nresponse: <html>"));
}

TEST(VornRuleClientTest, NoAnswerAndUnbuildableRequests) {
  // Declared outside the block so the address outlives the server that owned it.
  Config closed;
  {
    testing::TestServer gone;  // a port nobody listens on once it stops
    closed = gone.MakeConfig("id1", "s3cret");
  }
  auto client = NewClient(closed);
  base::Result<VornRuleWithID> added = client->AddVornRule("7", VornRule{});
  EXPECT_THAT(added.error(),
              StartsWith("Error from Tessaro service when adding Vorn Rule for Site ID 7: "));
  VornRuleRead read = client->ReadVornRule("7", 42);
  // No reply means no code to report, so the status is 0 rather than an HTTP value.
  EXPECT_EQ(read.status, 0);
  EXPECT_THAT(read.error.message(),
              StartsWith("Error from Tessaro service when reading Vorn Rule 42 for Site ID 7: "));
  // The URL is well formed, so update and delete pass their own check first and fail only in the
  // transport.
  EXPECT_THAT(client->UpdateVornRule("7", 42, VornRule{}).error(),
              StartsWith("Error from Tessaro service when updating Vorn Rule 42 for Site ID 7: "));
  EXPECT_THAT(client->DeleteVornRule("7", 42).error.message(),
              StartsWith("Error from Tessaro service when deleting Vorn Rule 42 for Site ID 7: "));
  // The error should still say which path failed, but without the query that holds the key.
  for (const std::string& e : {added.error(), read.error.message()}) {
    EXPECT_THAT(e, HasSubstr("/api/prov/v2/sites/7/rules"));
    EXPECT_THAT(e, Not(HasSubstr("s3cret")));
  }

  // Copying keeps the same key, so the search for it below still means something.
  Config bad = closed;
  bad.VornRuleBaseURL = "http://[::1";  // does not parse
  auto unbuildable = NewClient(bad);
  std::string update = unbuildable->UpdateVornRule("7", 42, VornRule{}).error();
  std::string del = unbuildable->DeleteVornRule("7", 42).error.message();
  // Update and delete have a preparing text, so Exchange parses their URL first and returns before
  // anything is sent.
  EXPECT_THAT(update,
              StartsWith("Error preparing HTTP PUT for updating Vorn Rule 42 for Site ID 7: "));
  EXPECT_THAT(del,
              StartsWith("Error preparing HTTP DELETE for deleting Vorn Rule 42 for Site ID 7: "));
  EXPECT_THAT(update + del, Not(HasSubstr("s3cret")));
  // Add has no preparing text, so the same bad URL goes straight to the transport and its failure
  // is worded as a missing answer.
  EXPECT_THAT(unbuildable->AddVornRule("7", VornRule{}).error(),
              StartsWith("Error from Tessaro service when adding Vorn Rule for Site ID 7: "));
}

}  // namespace
}  // namespace tessaro
