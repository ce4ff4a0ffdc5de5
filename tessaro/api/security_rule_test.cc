/*
 * Checks the two calls that configure a security rule, one for ACL rules and one for WAF rules, by
 * the requests they send, the lines they log and the results they return. The ACL and WAF helpers
 * fill in default rule values, so a test sets just the ones it is about. Expected bodies list the
 * operation's own fields, and WithCredentials adds the rest. The calls differ in two ways: an
 * unknown ACL rule is still sent while an unknown WAF rule is refused before any request, and code
 * 2 is a success for ACL alone.
 */
#include "tessaro/api/security_rule.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/format.h"
#include "tessaro/api/client.h"
#include "tessaro/api/site.h"
#include "testing/test_server.h"

namespace tessaro {
namespace {

constexpr char kACLPath[] = "/api/prov/v1/sites/configure/acl";
constexpr char kWAFPath[] = "/api/prov/v1/sites/configure/security";
// The body as it reaches the service: the credentials and the given fields
// ("k=v&k=v", already encoded), ordered by key.
std::string WithCredentials(const std::string& fields) {
  // "rule_id=r&site_id=42" becomes "api_id=id1&api_key=key1&rule_id=r&site_id=42". The two
  // credentials have to match those of the client that MakeClient returns.
  std::vector<std::pair<std::string, std::string>> pairs = {{"api_id", "id1"}, {"api_key", "key1"}};
  for (const std::string& piece : base::Split(fields, "&")) {
    // Splits at the first "=", so "ips=" gives an empty value. Each piece needs an "=": without
    // one, find returns npos, npos + 1 wraps to 0 and the whole piece becomes both key and value.
    size_t eq = piece.find('=');
    pairs.emplace_back(piece.substr(0, eq), piece.substr(eq + 1));
  }
  std::sort(pairs.begin(), pairs.end());
  std::vector<std::string> out;
  for (const auto& [k, v] : pairs) out.push_back(k + "=" + v);
  return base::Join(out, "&");
}

// The rule values of each operation, in argument order. Every value names
// itself so that a misplaced argument shows in the body.
struct ACLArgs {
  // Cases override single fields with designated initializers, which have to follow the
  // declaration order; the fields they leave out keep these defaults.
  std::string continents = "AF", countries = "DE", ips = "1.2.3.4", urls = "/a",
              url_patterns = "EQUALS";
};
struct WAFArgs {
  std::string action = "act", mode = "mode", threshold = "500", block = "true", challenge = "false";
};

base::Result<SiteStatusResponse> ACL(const Client& c, int64_t site_id, const std::string& rule_id,
                                     const ACLArgs& a = {}) {
  // Here urls comes before url_patterns, the reverse of the order the exception calls use. Both
  // are strings, so a swap compiles and shows up in the body alone.
  return RecordOrError(c.ConfigureACLSecurityRule(site_id, rule_id, a.continents, a.countries,
                                                  a.ips, a.urls, a.url_patterns));
}
base::Result<SiteStatusResponse> WAF(const Client& c, int64_t site_id, const std::string& rule_id,
                                     const WAFArgs& a = {}) {
  return RecordOrError(c.ConfigureWAFSecurityRule(site_id, rule_id, a.action, a.mode, a.threshold,
                                                  a.block, a.challenge));
}

struct ACLFormCase {
  const char* name;
  int64_t site_id;
  std::string rule_id;
  ACLArgs args;
  std::string body;  // the operation's own fields
};

TEST(ConfigureACLSecurityRule, SendsTheRuleFieldsOfItsRow) {
  // An empty countries or continents is left out of the body, whereas empty ips, urls and
  // url_patterns are sent as "ips=" and so on. Values a rule doesn't use, such as the default ips
  // for the countries rule, must not appear. A rule ID that matches no row, including one in the
  // wrong case, still goes out with rule_id and site_id.
  const std::vector<ACLFormCase> cases = {
      {"countries both empty",
       42,
       "api.acl.blacklisted_countries",
       {"", "", "1.2.3.4", "/a", "EQUALS"},
       "rule_id=api.acl.blacklisted_countries&site_id=42"},
      {"countries empty, continents set",
       42,
       "api.acl.blacklisted_countries",
       {.continents = "EU", .countries = ""},
       "continents=EU&rule_id=api.acl.blacklisted_countries&site_id=42"},
      {"countries and continents",
       42,
       "api.acl.blacklisted_countries",
       {.continents = "AF,EU", .countries = "DE,FR"},
       "continents=AF%2CEU&countries=DE%2CFR&rule_id=api.acl.blacklisted_countries&site_id=42"},
      {"urls empty",
       42,
       "api.acl.blacklisted_urls",
       {.urls = "", .url_patterns = ""},
       "rule_id=api.acl.blacklisted_urls&site_id=42&url_patterns=&urls="},
      {"urls set, sent untrimmed",
       42,
       "api.acl.blacklisted_urls",
       {.urls = "/a, /b c", .url_patterns = "EQUALS,PREFIX"},
       "rule_id=api.acl.blacklisted_urls&site_id=42&url_patterns=EQUALS%2CPREFIX&urls=%2Fa%2C+%2Fb+"
       "c"},
      {"blocked ips empty",
       42,
       "api.acl.blacklisted_ips",
       {.ips = ""},
       "ips=&rule_id=api.acl.blacklisted_ips&site_id=42"},
      {"allowed ips",
       42,
       "api.acl.whitelisted_ips",
       {.ips = "10.0.0.0/8,1.1.1.1"},
       "ips=10.0.0.0%2F8%2C1.1.1.1&rule_id=api.acl.whitelisted_ips&site_id=42"},
      {"allowed ips empty",
       42,
       "api.acl.whitelisted_ips",
       {.ips = ""},
       "ips=&rule_id=api.acl.whitelisted_ips&site_id=42"},
      {"unknown rule: common fields only",
       42,
       "api.acl.other",
       {},
       "rule_id=api.acl.other&site_id=42"},
      {"rule IDs are case-sensitive",
       42,
       "API.ACL.BLACKLISTED_IPS",
       {},
       "rule_id=API.ACL.BLACKLISTED_IPS&site_id=42"},
      {"negative site ID",
       -7,
       "api.acl.blacklisted_ips",
       {},
       "ips=1.2.3.4&rule_id=api.acl.blacklisted_ips&site_id=-7"},
  };
  for (const ACLFormCase& tc : cases) {
    SCOPED_TRACE(tc.name);
    testing::TestServer server;
    auto client = server.MakeClient();
    // No reply is scripted, so the server's own default answer has to count as a success for this
    // check to pass.
    ASSERT_TRUE(ACL(*client, tc.site_id, tc.rule_id, tc.args).ok());
    std::vector<testing::Recorded> reqs = server.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "POST");
    EXPECT_EQ(reqs[0].path, kACLPath);
    EXPECT_EQ(reqs[0].content_type, "application/x-www-form-urlencoded");
    EXPECT_EQ(reqs[0].body, WithCredentials(tc.body));
  }
}

struct WAFFormCase {
  std::string rule_id;
  WAFArgs args;
  std::string body;  // the operation's own fields
};

TEST(ConfigureWAFSecurityRule, SendsTheFieldsOfTheRuleFamily) {
  std::vector<WAFFormCase> cases;
  // These five rules share a single field, security_rule_action; the mode, threshold and flag
  // defaults of WAFArgs must stay out of their bodies.
  for (const char* threat : {"api.threats.backdoor", "api.threats.cross_site_scripting",
                             "api.threats.illegal_resource_access",
                             "api.threats.remote_file_inclusion", "api.threats.sql_injection"}) {
    cases.push_back({threat,
                     {.action = "api.threats.action.block_ip"},
                     std::string("rule_id=") + threat +
                         "&security_rule_action=api.threats.action.block_ip&site_id=42"});
  }
  // An empty action is sent as "security_rule_action=" and not dropped; the ddos case with empty
  // mode and threshold works the same way.
  cases.push_back({"api.threats.sql_injection",
                   {.action = ""},
                   "rule_id=api.threats.sql_injection&security_rule_action=&site_id=42"});
  cases.push_back({"api.threats.ddos",
                   {},
                   "activation_mode=mode&ddos_traffic_threshold=500&rule_id=api.threats.ddos&"
                   "site_id=42"});
  cases.push_back({"api.threats.ddos",
                   {.mode = "", .threshold = ""},
                   "activation_mode=&ddos_traffic_threshold=&rule_id=api.threats.ddos&site_id=42"});
  cases.push_back({"api.threats.bot_access_control",
                   {},
                   "block_bad_bots=true&challenge_suspected_bots=false&rule_id=api.threats.bot_"
                   "access_control&site_id=42"});
  for (const WAFFormCase& tc : cases) {
    SCOPED_TRACE(tc.body);
    testing::TestServer server;
    auto client = server.MakeClient();
    ASSERT_TRUE(WAF(*client, 42, tc.rule_id, tc.args).ok());
    std::vector<testing::Recorded> reqs = server.requests();
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].path, kWAFPath);
    EXPECT_EQ(reqs[0].body, WithCredentials(tc.body));
  }
}

TEST(ConfigureWAFSecurityRule, RefusesUnknownRuleIDsWithoutRequestOrLogLine) {
  // The match is exact and limited to WAF rules: a known threat in capitals is refused, and so is
  // an ID that the ACL call accepts.
  for (const char* rule_id :
       {"api.threats.other", "API.THREATS.DDOS", "api.acl.blacklisted_ips", ""}) {
    testing::TestServer server;
    auto client = server.MakeClient();
    ::testing::internal::CaptureStderr();
    base::Result<SiteStatusResponse> res = WAF(*client, 42, rule_id);
    std::string log = ::testing::internal::GetCapturedStderr();
    ASSERT_FALSE(res.ok());
    EXPECT_EQ(res.error(),
              std::string("Error - invalid WAF security rule rule_id (") + rule_id + ")");
    EXPECT_TRUE(server.requests().empty());
    // The refusal comes before the log line, unlike add and edit for exceptions, which log first
    // and refuse afterwards.
    EXPECT_EQ(log, "");
  }
}

// The "[INFO]" line names the rule, the family's values and the site.
TEST(ConfigureSecurityRule, LogsTheRuleAndItsValues) {
  struct Case {
    // Gives the ACL and WAF calls one type; their results are dropped, since this test looks at
    // the log alone.
    std::function<void(const Client&)> call;
    std::string line;
  };
  const std::vector<Case> cases = {
      {[](const Client& c) { ACL(c, 42, "api.acl.blacklisted_ips"); },
       "[INFO] Configuring Tessaro ACL rule id: api.acl.blacklisted_ips for site id: 42\n"},
      {[](const Client& c) { WAF(c, 42, "api.threats.backdoor"); },
       "[INFO] Configuring Tessaro WAF rule id (api.threats.backdoor) with security rule action "
       "(act) for site id (42)\n"},
      {[](const Client& c) { WAF(c, 42, "api.threats.ddos"); },
       "[INFO] Configuring Tessaro WAF rule id (api.threats.ddos) with activation mode (mode) and "
       "DDoS traffic threshold (500) for site id (42)\n"},
      {[](const Client& c) { WAF(c, 42, "api.threats.bot_access_control"); },
       "[INFO] Configuring Tessaro WAF rule id (api.threats.bot_access_control) with "
       "block_bad_bots (true) and challenge suspected bots (false) for site id (42)\n"},
  };
  for (const Case& tc : cases) {
    testing::TestServer server;
    auto client = server.MakeClient();
    ::testing::internal::CaptureStderr();
    tc.call(*client);
    std::string log = ::testing::internal::GetCapturedStderr();
    EXPECT_NE(log.find(tc.line), std::string::npos) << log;
    EXPECT_NE(log.find(R"([DEBUG] Tessaro )"), std::string::npos) << log;
    // key1 is the API key sent in the request body, so logging that body as it stands would fail
    // here.
    EXPECT_EQ(log.find("key1"), std::string::npos) << log;
  }
}

// ACL accepts the codes "0" and "2", WAF only "0"; numbers are truncated
// toward zero, texts compared as they are.
TEST(ConfigureSecurityRule, SuccessCodes) {
  struct Case {
    std::string answer;
    bool acl_ok, waf_ok;
  };
  // The numbers 0.9 and -0.5 both become 0 and 2.9 becomes 2, so they pass like the whole numbers.
  // Texts get no such treatment, so "02" and " 0" fail. A list or object holding 0 isn't a code,
  // and neither is null, false or a missing res. 1e300 is far outside the int64_t range and has to
  // fail as well. None of these is a parse error: the answer is decoded first and then refused by
  // its code.
  const std::vector<Case> cases = {
      {R"({"res":0})", true, true},
      {R"({"res":"0"})", true, true},
      {R"({"res":0.9})", true, true},
      {R"({"res":-0.5})", true, true},
      {R"({"res":2})", true, false},
      {R"({"res":"2"})", true, false},
      {R"({"res":2.9})", true, false},
      {R"({"res":1})", false, false},
      {R"({"res":"02"})", false, false},
      {R"({"res":" 0"})", false, false},
      {R"({})", false, false},
      {R"({"res":null})", false, false},
      {R"({"res":false})", false, false},
      {R"({"res":[0]})", false, false},
      {R"({"res":{"code":0}})", false, false},
      {R"({"res":1e300})", false, false},
      {R"(null)", false, false},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.answer);
    testing::TestServer server;
    // A fallback can answer more than one request, and two calls follow. The lambda holds tc by
    // reference, which stays valid because the server lives no longer than this pass.
    server.Fallback([&](const testing::Recorded&) { return testing::Scripted{200, tc.answer}; });
    auto client = server.MakeClient();
    base::Result<SiteStatusResponse> acl = ACL(*client, 42, "api.acl.blacklisted_ips");
    base::Result<SiteStatusResponse> waf = WAF(*client, 42, "api.threats.ddos");
    EXPECT_EQ(acl.ok(), tc.acl_ok);
    EXPECT_EQ(waf.ok(), tc.waf_ok);
    if (!tc.acl_ok) {
      EXPECT_EQ(acl.error(),
                "Error from Tessaro service when configuring ACL rule for rule id "
                "api.acl.blacklisted_ips and site id 42: " +
                    tc.answer);
    }
    if (!tc.waf_ok) {
      EXPECT_EQ(
          waf.error(),
          "Error from Tessaro service when adding WAF rule for rule_id (api.threats.ddos) and "
          "site_id (42): " +
              tc.answer);
    }
  }
}

TEST(ConfigureSecurityRule, ReturnsTheDecodedSiteStatus) {
  testing::TestServer server;
  // Uses code 2, so this also shows that the ACL call hands back the decoded record for its second
  // success code.
  server.Reply(
      R"({"res":2,"security":{"acls":{"rules":[{"id":"api.acl.blacklisted_ips","ips":["1.2.3.4"]}]}}})");
  auto client = server.MakeClient();
  base::Result<SiteStatusResponse> res = ACL(*client, 42, "api.acl.blacklisted_ips");
  ASSERT_TRUE(res.ok()) << res.error();
  ASSERT_EQ(res->Security.Acls.Rules.size(), 1u);
  EXPECT_EQ(res->Security.Acls.Rules[0].Ips, std::vector<std::string>{"1.2.3.4"});
}

// Neither the parse nor the transport text names its cause.
TEST(ConfigureSecurityRule, ParseAndTransportErrors) {
  // The answers fail to decode for different reasons: nothing there, not JSON, text after a
  // complete object, and a site_id of the wrong type. The last two carry res 0, so a success code
  // doesn't rescue an answer that can't be decoded.
  for (const char* answer :
       {"", "<html>oops</html>", R"({"res":0} x)", R"({"res":0,"site_id":"7"})"}) {
    SCOPED_TRACE(answer);
    testing::TestServer server;
    // Status 500 with one of these bodies still ends in the parse text, not in the transport text
    // below.
    server.Fallback([&](const testing::Recorded&) { return testing::Scripted{500, answer}; });
    auto client = server.MakeClient();
    EXPECT_EQ(ACL(*client, 42, "api.acl.blacklisted_ips").error(),
              "Error parsing add ACL rule JSON response for rule id api.acl.blacklisted_ips and "
              "site id 42");
    EXPECT_EQ(WAF(*client, 42, "api.threats.ddos").error(),
              "Error parsing configure WAF rule JSON response for rule_id (api.threats.ddos) and "
              "site_id (42)");
  }

  // Declared outside the block so that the client survives the server it was made for.
  std::shared_ptr<Client> client;
  {
    testing::TestServer gone;
    client = gone.MakeClient();
  }  // nothing listens on the port any more
  EXPECT_EQ(ACL(*client, 42, "api.acl.blacklisted_ips").error(),
            "Error adding ACL for rule id api.acl.blacklisted_ips and site id 42");
  EXPECT_EQ(WAF(*client, -3, "api.threats.ddos").error(),
            "Error configuring WAF security rule rule_id (api.threats.ddos) for site_id (-3)");
}

}  // namespace
}  // namespace tessaro
