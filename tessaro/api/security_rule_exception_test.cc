/*
 * Runs the client's add, edit, list and delete calls for rule exceptions against a TestServer that
 * gives scripted answers and records the requests. Replies are queued in the order the calls will
 * be made; afterwards the recorded paths and form bodies and the returned error texts are
 * compared. kSelection is the expected parameter table: it is checked against
 * ExceptionParameters() and then used to work out the bodies that add and edit have to send. The
 * Add and Edit helpers wrap the long argument lists, with NineParams supplying a recognisable
 * value for each parameter.
 */
#include "tessaro/api/security_rule_exception.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <string>
#include <vector>

#include "base/format.h"
#include "tessaro/api/client.h"
#include "tessaro/api/site.h"
#include "testing/test_server.h"

namespace tessaro {
namespace {

using ::testing::ElementsAreArray;
using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// Add, edit and delete all post here and differ in the fields they carry; the list goes to the
// sites/status path instead.
constexpr char kWhitelists[] = "/api/prov/v1/sites/configure/whitelists";

// A form body back into its pairs, in the order they arrived (values left
// encoded; the tests use values that need no encoding unless they say so).
std::vector<std::pair<std::string, std::string>> Pairs(const std::string& body) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const std::string& piece : base::Split(body, "&")) {
    // A piece such as "urls=" ends up with an empty value. A value has to arrive with any "=" of
    // its own encoded, since whatever follows a second "=" is dropped.
    std::vector<std::string> kv = base::Split(piece, "=");
    out.emplace_back(kv[0], kv.size() > 1 ? kv[1] : "");
  }
  return out;
}

// The nine exception parameters, each with a value that names it.
struct NineParams {
  // Each value is "v_" plus the form key, which Expected rebuilds from the key alone. The
  // declaration order counts as well, because EmptyParametersAreNotSent fills the struct by
  // position.
  std::string client_app_types = "v_client_app_types", client_apps = "v_client_apps",
              countries = "v_countries", continents = "v_continents", ips = "v_ips",
              url_patterns = "v_url_patterns", urls = "v_urls", user_agents = "v_user_agents",
              parameters = "v_parameters";
};

base::Result<SecurityRuleExceptionCreateResponse> Add(const Client& c, int64_t site_id,
                                                      const std::string& rule_id,
                                                      const NineParams& p = {}) {
  // All nine arguments are plain strings, so two swapped ones would still compile; the distinct
  // values make such a swap show up as a wrong pair in the body.
  return c.AddSecurityRuleException(site_id, rule_id, p.client_app_types, p.client_apps,
                                    p.countries, p.continents, p.ips, p.url_patterns, p.urls,
                                    p.user_agents, p.parameters);
}

base::Result<SiteStatusResponse> Edit(const Client& c, int64_t site_id, const std::string& rule_id,
                                      const std::string& whitelist_id, const NineParams& p = {}) {
  // The client takes whitelist_id last, while Edit takes it before the parameters so that `p` can
  // keep its default.
  return c.EditSecurityRuleException(site_id, rule_id, p.client_app_types, p.client_apps,
                                     p.countries, p.continents, p.ips, p.url_patterns, p.urls,
                                     p.user_agents, p.parameters, whitelist_id);
}

// The body a request with every parameter set carries for the rule: the
// fixed fields plus the sent parameters, ordered by key.
std::vector<std::pair<std::string, std::string>> Expected(
    std::vector<std::pair<std::string, std::string>> fixed, const std::vector<std::string>& sent) {
  for (const std::string& name : sent) fixed.emplace_back(name, "v_" + name);
  // Pairs sort by key first, and the keys here are distinct, so the values don't affect the order.
  // For add on api.acl.blacklisted_countries the result runs api_id, api_key, client_app_types,
  // exception_id_only, ips, rule_id, site_id, url_patterns, urls.
  std::sort(fixed.begin(), fixed.end());
  return fixed;
}

struct SelectionCase {
  std::string rule_id;
  std::vector<std::string> sent;  // the parameters that reach the service
};

// Spells out what ExceptionParameters() has to return, so a rule added or changed there needs the
// same change here. "continents" is in no row, so its value must not reach a body for any of these
// rules, and api.threats.cross_site_scripting is the one row without "ips".
const std::vector<SelectionCase> kSelection = {
    {"api.acl.blacklisted_countries", {"client_app_types", "ips", "url_patterns", "urls"}},
    {"api.acl.blacklisted_ips", {"client_apps", "countries", "ips", "url_patterns", "urls"}},
    {"api.acl.blacklisted_urls", {"client_apps", "countries", "ips", "url_patterns", "urls"}},
    {"api.threats.backdoor",
     {"client_apps", "countries", "ips", "url_patterns", "urls", "user_agents", "parameters"}},
    {"api.threats.bot_access_control",
     {"client_app_types", "ips", "url_patterns", "urls", "user_agents"}},
    {"api.threats.cross_site_scripting",
     {"client_apps", "countries", "url_patterns", "urls", "parameters"}},
    {"api.threats.ddos", {"client_apps", "countries", "ips", "url_patterns", "urls"}},
    {"api.threats.illegal_resource_access",
     {"client_apps", "countries", "ips", "url_patterns", "urls", "parameters"}},
    {"api.threats.remote_file_inclusion",
     {"client_apps", "countries", "ips", "url_patterns", "urls", "user_agents", "parameters"}},
    {"api.threats.sql_injection", {"client_apps", "countries", "ips", "url_patterns", "urls"}},
};

TEST(ExceptionParameterTable, RowsInOrder) {
  // The order of a row is the order the parameters are chosen in.
  ASSERT_EQ(ExceptionParameters().size(), kSelection.size());
  // The sizes match and the rule IDs in kSelection are distinct, so finding every one of them also
  // rules out extra rows in the table.
  for (const SelectionCase& c : kSelection) {
    // An ASSERT, because at() below throws std::out_of_range for a missing key.
    ASSERT_TRUE(ExceptionParameters().count(c.rule_id)) << c.rule_id;
    EXPECT_EQ(ExceptionParameters().at(c.rule_id), c.sent) << c.rule_id;
  }
}

TEST(SecurityRuleExceptionClient, AddAndEditSendOnlyTheRulesParameters) {
  for (const SelectionCase& c : kSelection) {
    SCOPED_TRACE(c.rule_id);
    testing::TestServer server;
    // Replies are consumed in call order: add gets the text "0", which is the form it requires,
    // and edit gets the number 0.
    server.Reply(R"({"res":"0","exception_id":"77"})");
    server.Reply(R"({"res":0})");
    auto client = server.MakeClient();
    ASSERT_TRUE(Add(*client, 42, c.rule_id).ok());
    ASSERT_TRUE(Edit(*client, 42, c.rule_id, "77").ok());

    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    for (const auto& r : requests) {
      EXPECT_EQ(r.method, "POST");
      EXPECT_EQ(r.path, kWhitelists);
      EXPECT_EQ(r.content_type, "application/x-www-form-urlencoded");
    }
    // All nine parameters were given, so whatever is outside `c.sent` must have been left out by
    // the client. ElementsAreArray also checks positions, so this fails if the body isn't sorted
    // by key. Add carries exception_id_only where edit carries whitelist_id.
    EXPECT_THAT(Pairs(requests[0].body), ElementsAreArray(Expected({{"api_id", "id1"},
                                                                    {"api_key", "key1"},
                                                                    {"site_id", "42"},
                                                                    {"rule_id", c.rule_id},
                                                                    {"exception_id_only", "true"}},
                                                                   c.sent)));
    EXPECT_THAT(Pairs(requests[1].body), ElementsAreArray(Expected({{"api_id", "id1"},
                                                                    {"api_key", "key1"},
                                                                    {"site_id", "42"},
                                                                    {"rule_id", c.rule_id},
                                                                    {"whitelist_id", "77"}},
                                                                   c.sent)));
  }
}

TEST(SecurityRuleExceptionClient, EmptyParametersAreNotSent) {
  testing::TestServer server;
  server.Reply(R"({"res":"0","exception_id":"1"})");
  server.Reply(R"({"res":"0"})");
  auto client = server.MakeClient();
  // Nine empty strings replace the "v_" defaults. The rule used below accepts seven of the
  // parameters, so their absence from the body comes from their being empty, not from the rule.
  NineParams none{"", "", "", "", "", "", "", "", ""};
  ASSERT_TRUE(Add(*client, -5, "api.threats.backdoor", none).ok());
  NineParams only_ips = none;
  only_ips.ips = "1.2.3.4, 10.0.0.0/8";  // blanks after commas go as they are
  ASSERT_TRUE(Edit(*client, -5, "api.threats.backdoor", "9", only_ips).ok());

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].body,
            "api_id=id1&api_key=key1&exception_id_only=true&rule_id=api.threats.backdoor&"
            "site_id=-5");
  // The comma becomes %2C, the blank "+" and the slash %2F; the list is sent as one value and is
  // neither split nor trimmed.
  EXPECT_EQ(requests[1].body,
            "api_id=id1&api_key=key1&ips=1.2.3.4%2C+10.0.0.0%2F8&rule_id=api.threats.backdoor&"
            "site_id=-5&whitelist_id=9");
}

TEST(SecurityRuleExceptionClient, UnknownRuleIsRefusedAfterTheLogLine) {
  struct Case {
    std::string rule_id;
    bool edit;
    std::string info;  // the operation's "[INFO]" line
  };
  // A rule ID is refused for having no row, for differing in case from one that has, or for being
  // empty.
  const std::vector<Case> cases = {
      {"api.acl.whitelisted_ips", false,
       "[INFO] Adding new security rule exception for rule_id (api.acl.whitelisted_ips) for "
       "site id (3)\n"},
      {"API.THREATS.DDOS", false,
       "[INFO] Adding new security rule exception for rule_id (API.THREATS.DDOS) for site id "
       "(3)\n"},
      {"api.acl.whitelisted_ips", true,
       "[INFO] Updating existing security rule exception for rule_id (api.acl.whitelisted_ips) "
       "whitelist_id (8) for site_id (3)\n"},
      {"", true,
       "[INFO] Updating existing security rule exception for rule_id () whitelist_id (8) for "
       "site_id (3)\n"},
  };
  // One server serves all cases, so the check after the loop covers every call.
  testing::TestServer server;
  auto client = server.MakeClient();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.rule_id);
    ::testing::internal::CaptureStderr();
    base::Status st =
        c.edit ? Edit(*client, 3, c.rule_id, "8").status() : Add(*client, 3, c.rule_id).status();
    // Has to run in each pass before the next CaptureStderr, since googletest allows one stderr
    // capture at a time.
    std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_EQ(st.message(),
              "Error configuring security rule exception: invalid rule_id (" + c.rule_id + ")");
    EXPECT_THAT(log, HasSubstr(c.info));
  }
  EXPECT_TRUE(server.requests().empty());
}

// How add and edit judge an answer: add wants the text "0", edit the code
// text "0" of a number or a text.
TEST(SecurityRuleExceptionClient, AnswersOfAddAndEdit) {
  const std::string add_p =
      "Error parsing SecurityRuleExceptionCreateResponse JSON response for rule_id "
      "(api.threats.ddos) and site_id (42)";
  const std::string edit_p =
      "Error parsing configure security rule exception JSON response for rule_id "
      "(api.threats.ddos) and site_id (42)";
  const std::string service =
      "Error from Tessaro service when adding security rule exception for rule_id "
      "(api.threats.ddos) and site_id (42): ";
  struct Case {
    bool edit;
    std::string answer;
    std::string error;  // "" for success
  };
  // Add decodes into a record whose fields are texts, so a numeric res or exception_id is a parse
  // error, while a missing res leaves an empty text and fails as a service error. Edit accepts
  // either type: 0.7 is cut to 0 and passes, but null, false and a missing res do not. A
  // site_creation_date of "today" fails decoding even though res is 0.
  const std::vector<Case> cases = {
      {false, R"({"res":"0","exception_id":"123","status":"ok"})", ""},
      {false, R"({"res":0,"exception_id":"123"})", add_p},
      {false, R"({"res":"0","exception_id":123})", add_p},
      {false, R"({"exception_id":"123"})", service + R"({"exception_id":"123"})"},
      {false, R"({"res":"00"})", service + R"({"res":"00"})"},
      {false, "<html>busy</html>", add_p},
      {true, R"({"res":0})", ""},
      {true, R"({"res":0.7})", ""},
      {true, R"({"res":"0"})", ""},
      {true, R"({"res":1,"res_message":"bad"})", service + R"({"res":1,"res_message":"bad"})"},
      {true, R"({"res":null})", service + R"({"res":null})"},
      {true, R"({"res":false})", service + R"({"res":false})"},
      {true, "{}", service + "{}"},
      {true, R"({"res":0,"site_creation_date":"today"})", edit_p},
      {true, "", edit_p},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.answer);
    testing::TestServer server;
    server.Reply(c.answer);
    auto client = server.MakeClient();
    base::Status st;
    if (c.edit) {
      st = Edit(*client, 42, "api.threats.ddos", "5").status();
    } else {
      auto added = Add(*client, 42, "api.threats.ddos");
      st = added.status();
      if (added.ok()) {
        EXPECT_EQ(added->ExceptionID, "123");
      }
    }
    // A successful status has an empty message, so this one comparison checks success and failure
    // alike.
    EXPECT_EQ(st.message(), c.error);
  }
}

TEST(SecurityRuleExceptionClient, ListSendsTheSiteIDAsGivenAndKeepsTheRecordOnServiceErrors) {
  testing::TestServer server;
  // Decodes well but its code isn't a success, which is the case where the record has to survive
  // next to the error.
  const std::string gone = R"({"res":9413,"res_message":"Unknown site"})";
  server.Reply(R"({"res":"0","security":{"waf":{"rules":[{"id":"api.threats.ddos",)"
               R"("exceptions":[{"id":5,"values":[{"id":"ips","name":"1.1.1.1"}]}]}]}}})");
  server.Reply(gone);
  auto client = server.MakeClient();

  // The site ID is a text here, unlike the int64_t of add, edit and delete; passing it through an
  // integer would turn "007" into "7" and fail the body check below.
  Answer<SiteStatusResponse> ok = client->ListSecurityRuleExceptions("007", "api.threats.ddos");
  ASSERT_TRUE(ok.ok()) << ok.status.message();
  ASSERT_EQ(ok.record->Security.Waf.Rules.size(), 1u);
  EXPECT_EQ(ok.record->Security.Waf.Rules[0].Exceptions[0].ID, 5);

  Answer<SiteStatusResponse> missing = client->ListSecurityRuleExceptions("8", "api.threats.ddos");
  EXPECT_EQ(
      missing.status.message(),
      "Error from Tessaro service when getting security rule exceptions (site_id: 8): " + gone);
  ASSERT_TRUE(missing.record.has_value());
  EXPECT_EQ(missing.record->Res, 9413);

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].path, "/api/prov/v1/sites/status");
  // The rule ID isn't in the body: the request asks for the status of the whole site.
  EXPECT_EQ(requests[0].body, "api_id=id1&api_key=key1&site_id=007");
  EXPECT_EQ(requests[1].body, "api_id=id1&api_key=key1&site_id=8");
}

TEST(SecurityRuleExceptionClient, ListParseErrorNamesTheCauseAndTheAnswer) {
  testing::TestServer server;
  server.Reply(R"({"res":0,"site_creation_date":"today"})");
  auto client = server.MakeClient();
  Answer<SiteStatusResponse> a = client->ListSecurityRuleExceptions("8", "api.threats.ddos");
  EXPECT_FALSE(a.record.has_value());
  const std::string prefix =
      "Error parsing ListSecurityRuleExceptions JSON response for siteID: 8 ";
  const std::string suffix = "\nresponse: {\"res\":0,\"site_creation_date\":\"today\"}";
  const std::string& text = a.status.message();
  // These two checks would also accept a text with nothing between prefix and suffix, which is why
  // the inequality below is needed.
  EXPECT_THAT(text, StartsWith(prefix));
  EXPECT_THAT(text, EndsWith(suffix));
  EXPECT_NE(text, prefix + suffix);  // the decoder's own text sits between the two
}

TEST(SecurityRuleExceptionClient, Delete) {
  const std::string parse =
      "Error parsing delete security rule exception JSON response for rule_id "
      "(api.acl.blacklisted_ips) and site_id (-4)";
  const std::string service =
      "Error from Tessaro service when deleting security rule exception for rule_id "
      "(api.acl.blacklisted_ips) and site_id (-4): ";
  // Res is a number with default 0, so "{}" counts as a success, and the text "0", which add
  // requires, is a parse error here.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"res":0,"res_message":"OK"})", ""},
      {"{}", ""},
      {R"({"res":"0"})", parse},
      {R"({"res":2})", service + R"({"res":2})"},
  };
  for (const auto& [answer, error] : cases) {
    SCOPED_TRACE(answer);
    testing::TestServer server;
    server.Reply(answer);
    auto client = server.MakeClient();
    base::Status st =
        client->DeleteSecurityRuleException(-4, "api.acl.blacklisted_ips", "31").status;
    EXPECT_EQ(st.message(), error);
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].path, kWhitelists);
    EXPECT_EQ(requests[0].body,
              "api_id=id1&api_key=key1&delete_whitelist=true&rule_id=api.acl.blacklisted_ips&"
              "site_id=-4&whitelist_id=31");
  }
}

TEST(SecurityRuleExceptionClient, TransportErrors) {
  // Nothing listens on a server that has gone.
  Config config;
  {
    testing::TestServer gone;
    // The config outlives the server, so it still points at a port that has no listener after this
    // block.
    config = gone.MakeConfig("secret-id", "secret-key");
  }
  auto client = NewClient(config);
  EXPECT_EQ(Add(*client, 42, "api.threats.ddos").error(),
            "Error configuring security rule exception rule_id (api.threats.ddos) for site_id "
            "(42)");
  EXPECT_EQ(Edit(*client, 42, "api.threats.ddos", "1").error(),
            "Error configuring security rule exception rule_id (api.threats.ddos) for site_id "
            "(42)");
  EXPECT_EQ(client->DeleteSecurityRuleException(42, "api.threats.ddos", "1").status.message(),
            "Error deleting security rule exception whitelist_id (1) for rule_id "
            "(api.threats.ddos) for site_id (42)");
  // Only the list names the failure itself, and never the credentials.
  std::string list = client->ListSecurityRuleExceptions("42", "api.threats.ddos").status.message();
  const std::string prefix =
      "Error getting security rule exceptions for rule_id (api.threats.ddos) on siteID (42): ";
  EXPECT_THAT(list, StartsWith(prefix));
  // More text than the prefix means a cause was appended; its wording isn't checked.
  EXPECT_GT(list.size(), prefix.size());
  EXPECT_THAT(list, ::testing::Not(HasSubstr("secret")));
}

}  // namespace
}  // namespace tessaro
