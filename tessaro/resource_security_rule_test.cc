// The ACL and WAF rule resources' callbacks on a real handle, against a
// scripted service on loopback.
#include <gtest/gtest.h>

#include <algorithm>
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

// The body as it reaches the service: the credentials and the given fields
// ("k=v&k=v", already encoded), ordered by key.
std::string WithCredentials(const std::string& fields) {
  // For the fields "ips=&site_id=42" the result is "api_id=id1&api_key=key1&ips=&site_id=42".
  std::vector<std::pair<std::string, std::string>> pairs = {{"api_id", "id1"}, {"api_key", "key1"}};
  for (const std::string& piece : base::Split(fields, "&")) {
    // The cut is at the first '=', so "ips=" gives the key ips with an empty value. Each piece
    // needs an '=': without one, eq + 1 wraps round to 0 and the piece would become both key and
    // value.
    size_t eq = piece.find('=');
    pairs.emplace_back(piece.substr(0, eq), piece.substr(eq + 1));
  }
  // Sorting here frees the callers from placing their fields around the credentials;
  // activation_mode, for example, belongs before api_id.
  std::sort(pairs.begin(), pairs.end());
  std::vector<std::string> out;
  for (const auto& [k, v] : pairs) out.push_back(k + "=" + v);
  return base::Join(out, "&");
}

// Holds one ACL and one WAF rule resource, so that a test can put both through the same steps, and
// a scripted server that answers their requests. A test queues its replies, runs a callback on a
// handle from Handle, then compares the handle and the recorded requests with what it expects.
class SecurityRuleResource : public ::testing::Test {
 protected:
  // A handle of `resource` for site 42 holding the given string attributes.
  tf::ResourceData Handle(const tf::Resource& resource, std::map<std::string, std::string> attrs,
                          std::string id = "") {
    // site_id is the one integer. The tests give the remaining attributes as text, including
    // ddos_traffic_threshold and block_bad_bots, and compare them as text too.
    std::map<std::string, tf::Value> values = {{"site_id", tf::Value::Int(42)}};
    for (auto& [k, v] : attrs) values[k] = tf::Value::String(v);
    return tf::ResourceData(&resource.attributes, std::move(values), std::move(id));
  }
  tf::Meta Meta() { return server_.MakeClient(); }

  tf::Resource acl_ = resourceACLSecurityRule();
  tf::Resource waf_ = resourceWAFSecurityRule();
  // Tests that count requests for each case of a loop start a server of their own instead, so that
  // one case's requests do not mix with the next one's.
  testing::TestServer server_;
};

// A status answer listing the given ACL and WAF rules (JSON lists).
std::string Status(const std::string& acls, const std::string& waf = "[]") {
  // Both lists are present in the answer even when one is empty, so a WAF test passes "[]" for the
  // first. The arguments are pasted in as raw JSON.
  return R"({"res":0,"security":{"acls":{"rules":)" + acls + R"(},"waf":{"rules":)" + waf + "}}}";
}

// A create makes two requests, the configuration and then a status read, and it is the second
// answer that decides what the handle holds.
TEST_F(SecurityRuleResource, ACLCreateSendsTheRuleThenReadsTheServiceOrder) {
  server_.Reply(R"({"res":0})");
  // The whitelist rule comes first with another address, so a read that did not compare rule IDs
  // would return 9.9.9.9.
  server_.Reply(Status(R"([{"id":"api.acl.whitelisted_ips","ips":["9.9.9.9"]},)"
                       R"({"id":"api.acl.blacklisted_ips","ips":["5.6.7.8","1.2.3.4"]}])"));
  tf::ResourceData d = Handle(acl_, {{"rule_id", "api.acl.blacklisted_ips"},
                                     {"ips", "1.2.3.4,5.6.7.8"},
                                     {"countries", "DE"},
                                     {"client_apps", "488"}});
  ASSERT_TRUE(acl_.create(d, Meta()).ok());
  EXPECT_EQ(d.Id(), "api.acl.blacklisted_ips");
  EXPECT_EQ(d.GetString("ips"), "5.6.7.8,1.2.3.4");
  EXPECT_EQ(d.GetString("countries"), "DE");  // outside the rule's row
  EXPECT_EQ(d.GetString("client_apps"), "488");

  std::vector<testing::Recorded> reqs = server_.requests();
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].path, "/api/prov/v1/sites/configure/acl");
  // The configured countries and client_apps are missing from the body, which carries only what
  // this rule takes. The comma between the addresses arrives encoded as %2C.
  EXPECT_EQ(reqs[0].body,
            WithCredentials("ips=1.2.3.4%2C5.6.7.8&rule_id=api.acl.blacklisted_ips&site_id=42"));
  EXPECT_EQ(reqs[1].path, "/api/prov/v1/sites/status");
  // The read asks for the whole site; the rule is picked out of the answer afterwards.
  EXPECT_EQ(reqs[1].body, WithCredentials("site_id=42"));
}

TEST_F(SecurityRuleResource, ACLReadWritesTheAttributesOfTheRuleRow) {
  struct Case {
    std::string rule_id;
    std::string rules;
    std::map<std::string, std::string> after;  // attributes after the read
  };
  // Distinct markers show what a read did to an attribute: a marker that is still there was left
  // alone, while "" means that the read wrote an empty value.
  const std::map<std::string, std::string> before = {{"continents", "c0"},   {"countries", "c1"},
                                                     {"ips", "c2"},          {"urls", "c3"},
                                                     {"url_patterns", "c4"}, {"client_apps", "c5"}};
  // URL entries are split into two lists of the same order: /a with EQUALS and /b with PREFIX give
  // "/a,/b" and "EQUALS,PREFIX". A field that belongs to the rule but is missing from the answer
  // is written as "", so the countries rule without continents empties c0, and the whitelist rule
  // without ips empties c2.
  const std::vector<Case> cases = {
      {"api.acl.blacklisted_urls",
       R"([{"id":"api.acl.blacklisted_urls","urls":[{"value":"/a","pattern":"EQUALS"},)"
       R"({"value":"/b","pattern":"PREFIX"}]}])",
       {{"urls", "/a,/b"}, {"url_patterns", "EQUALS,PREFIX"}, {"ips", "c2"}}},
      {"api.acl.blacklisted_countries",
       R"([{"id":"api.acl.blacklisted_countries","geo":{"countries":["FR","DE"]}}])",
       {{"countries", "FR,DE"}, {"continents", ""}, {"urls", "c3"}}},
      {"api.acl.whitelisted_ips",
       R"([{"id":"api.acl.whitelisted_ips"}])",
       {{"ips", ""}, {"client_apps", "c5"}}},
      // The first listed rule of that ID wins.
      {"api.acl.blacklisted_ips",
       R"([{"id":"api.acl.blacklisted_ips","ips":["1.1.1.1"]},)"
       R"({"id":"api.acl.blacklisted_ips","ips":["2.2.2.2"]}])",
       {{"ips", "1.1.1.1"}}},
      // A rule outside the table that the service lists: nothing written.
      {"api.acl.other",
       R"([{"id":"api.acl.other","ips":["1.1.1.1"]}])",
       {{"continents", "c0"},
        {"countries", "c1"},
        {"ips", "c2"},
        {"urls", "c3"},
        {"url_patterns", "c4"}}},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.rule_id);
    server_.Reply(Status(tc.rules));
    std::map<std::string, std::string> attrs = before;
    attrs["rule_id"] = tc.rule_id;
    // The ID "x" is deliberately not the rule ID: the read finds the rule through the rule_id
    // attribute and leaves the resource ID alone when it succeeds.
    tf::ResourceData d = Handle(acl_, attrs, "x");
    ASSERT_TRUE(acl_.read(d, Meta()).ok());
    EXPECT_EQ(d.Id(), "x");
    for (const auto& [k, v] : tc.after) EXPECT_EQ(d.GetString(k), v) << k;
  }
}

// Checks both directions for a WAF rule: which fields the create sends for the rule's family, and
// which attributes the read then writes from the answer.
TEST_F(SecurityRuleResource, WAFCreateSendsTheFamilyThenReadsItBack) {
  struct Case {
    std::map<std::string, std::string> attrs;
    std::string body;  // the operation's own fields
    std::string rules;
    std::map<std::string, std::string> after;
  };
  // The service's values replace the configured ones: the SQL injection rule sends block_request
  // and ends with alert, while its activation_mode, outside the family, stays "on". A DDoS rule
  // with nothing configured sends both fields empty and reads a missing threshold as 0. In the
  // last case the answer lacks challenge_suspected_bots, which turns the configured "true" into
  // "false".
  const std::vector<Case> cases = {
      {{{"rule_id", "api.threats.sql_injection"},
        {"security_rule_action", "api.threats.action.block_request"},
        {"activation_mode", "on"}},
       "rule_id=api.threats.sql_injection&security_rule_action=api.threats.action.block_request&"
       "site_id=42",
       R"([{"id":"api.threats.sql_injection","action":"api.threats.action.alert"}])",
       {{"security_rule_action", "api.threats.action.alert"}, {"activation_mode", "on"}}},
      {{{"rule_id", "api.threats.ddos"},
        {"activation_mode", "on"},
        {"ddos_traffic_threshold", "1000"},
        {"block_bad_bots", "x"}},
       "activation_mode=on&ddos_traffic_threshold=1000&rule_id=api.threats.ddos&site_id=42",
       R"([{"id":"api.threats.ddos","activation_mode":"on","ddos_traffic_threshold":1000}])",
       {{"activation_mode", "on"}, {"ddos_traffic_threshold", "1000"}, {"block_bad_bots", "x"}}},
      {{{"rule_id", "api.threats.ddos"}},
       "activation_mode=&ddos_traffic_threshold=&rule_id=api.threats.ddos&site_id=42",
       R"([{"id":"api.threats.ddos"}])",
       {{"activation_mode", ""}, {"ddos_traffic_threshold", "0"}}},
      {{{"rule_id", "api.threats.bot_access_control"},
        {"block_bad_bots", "false"},
        {"challenge_suspected_bots", "true"}},
       "block_bad_bots=false&challenge_suspected_bots=true&rule_id=api.threats.bot_access_control&"
       "site_id=42",
       R"([{"id":"api.threats.bot_access_control","block_bad_bots":true}])",
       {{"block_bad_bots", "true"}, {"challenge_suspected_bots", "false"}}},
  };
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.body);
    // A fresh server for each case keeps the request indexes below at 0 for the write and 1 for
    // the read.
    testing::TestServer server;
    server.Reply(R"({"res":0})");
    // The ACL list is empty, so the rule can only be found if the read searches the WAF list.
    server.Reply(Status("[]", tc.rules));
    tf::ResourceData d = Handle(waf_, tc.attrs);
    ASSERT_TRUE(waf_.create(d, server.MakeClient()).ok());
    // The handle started without an ID; the create takes it from rule_id, not from the service's
    // answer.
    EXPECT_EQ(d.Id(), tc.attrs.at("rule_id"));
    // The threshold arrives as the JSON number 1000 and the bot flag as a JSON boolean; on the
    // handle they read as "1000" and "true".
    for (const auto& [k, v] : tc.after) EXPECT_EQ(d.GetString(k), v) << k;
    std::vector<testing::Recorded> reqs = server.requests();
    ASSERT_EQ(reqs.size(), 2u);
    EXPECT_EQ(reqs[0].path, "/api/prov/v1/sites/configure/security");
    EXPECT_EQ(reqs[0].body, WithCredentials(tc.body));
    EXPECT_EQ(reqs[1].path, "/api/prov/v1/sites/status");
  }
}

TEST_F(SecurityRuleResource, WAFCreateOfAnUnknownRuleSendsNothingAndReads) {
  // A single reply is queued, for the read: a rule outside the known families has no configuration
  // request to answer.
  server_.Reply(Status("[]", R"([{"id":"api.threats.custom","action":"a"}])"));
  tf::ResourceData d =
      Handle(waf_, {{"rule_id", "api.threats.custom"}, {"security_rule_action", "b"}});
  ASSERT_TRUE(waf_.create(d, Meta()).ok());
  EXPECT_EQ(d.Id(), "api.threats.custom");
  // The rule is listed, so the resource stays, but the service's action "a" is not copied because
  // the read knows no attributes for this rule.
  EXPECT_EQ(d.GetString("security_rule_action"), "b");
  ASSERT_EQ(server_.requests().size(), 1u);
  EXPECT_EQ(server_.requests()[0].path, "/api/prov/v1/sites/status");

  // Not listed: the read drops it again.
  server_.Reply(Status("[]", "[]"));
  tf::ResourceData gone = Handle(waf_, {{"rule_id", "api.threats.custom"}});
  // The create still reports success; only the empty ID below tells that nothing was there to
  // manage.
  ASSERT_TRUE(waf_.create(gone, Meta()).ok());
  EXPECT_EQ(gone.Id(), "");
}

// Destroy clears an ACL rule (the countries rule without any rule field)
// and puts a WAF rule back to its fixed defaults, whatever was configured.
TEST_F(SecurityRuleResource, DeleteSendsTheClearingAndResetValues) {
  struct Case {
    bool acl;
    std::string rule_id;
    std::string body;  // the operation's own fields; "" for no request
  };
  // A field sent empty, such as "ips=", is what clears the rule. The two unknown rules differ:
  // api.acl.other still causes a request with just the rule and site, while api.threats.other
  // causes none.
  const std::vector<Case> cases = {
      {true, "api.acl.blacklisted_countries", "rule_id=api.acl.blacklisted_countries&site_id=42"},
      {true, "api.acl.blacklisted_urls",
       "rule_id=api.acl.blacklisted_urls&site_id=42&url_patterns=&urls="},
      {true, "api.acl.blacklisted_ips", "ips=&rule_id=api.acl.blacklisted_ips&site_id=42"},
      {true, "api.acl.whitelisted_ips", "ips=&rule_id=api.acl.whitelisted_ips&site_id=42"},
      {true, "api.acl.other", "rule_id=api.acl.other&site_id=42"},
      {false, "api.threats.backdoor",
       "rule_id=api.threats.backdoor&security_rule_action=api.threats.action.quarantine_url&"
       "site_id=42"},
      {false, "api.threats.cross_site_scripting",
       "rule_id=api.threats.cross_site_scripting&security_rule_action=api.threats.action.block_"
       "request&site_id=42"},
      {false, "api.threats.illegal_resource_access",
       "rule_id=api.threats.illegal_resource_access&security_rule_action=api.threats.action."
       "block_request&site_id=42"},
      {false, "api.threats.remote_file_inclusion",
       "rule_id=api.threats.remote_file_inclusion&security_rule_action=api.threats.action.block_"
       "request&site_id=42"},
      {false, "api.threats.sql_injection",
       "rule_id=api.threats.sql_injection&security_rule_action=api.threats.action.block_request&"
       "site_id=42"},
      {false, "api.threats.ddos",
       "activation_mode=api.threats.ddos.activation_mode.auto&ddos_traffic_threshold=1000&rule_"
       "id=api.threats.ddos&site_id=42"},
      {false, "api.threats.bot_access_control",
       "block_bad_bots=true&challenge_suspected_bots=false&rule_id=api.threats.bot_access_control&"
       "site_id=42"},
      {false, "api.threats.other", ""},
  };
  // These values differ from the defaults expected above, so a delete that sent the configuration
  // would be noticed: the threshold is 10 against 1000, and block_bad_bots is "false" against
  // true.
  const std::map<std::string, std::string> configured = {
      {"continents", "EU"},        {"countries", "DE"},
      {"ips", "1.1.1.1"},          {"urls", "/a"},
      {"url_patterns", "EQUALS"},  {"security_rule_action", "x"},
      {"activation_mode", "off"},  {"ddos_traffic_threshold", "10"},
      {"block_bad_bots", "false"}, {"challenge_suspected_bots", "true"}};
  for (const Case& tc : cases) {
    SCOPED_TRACE(tc.rule_id);
    testing::TestServer server;
    const tf::Resource& r = tc.acl ? acl_ : waf_;
    std::map<std::string, std::string> attrs;
    // The map mixes attributes of both kinds of rule, so only those that the resource at hand
    // declares are put on its handle.
    for (const tf::Attribute& a : r.attributes) {
      if (configured.count(a.name)) attrs[a.name] = configured.at(a.name);
    }
    attrs["rule_id"] = tc.rule_id;
    tf::ResourceData d = Handle(r, attrs, tc.rule_id);
    ASSERT_TRUE(r.del(d, server.MakeClient()).ok());
    // The ID is emptied even for the unknown WAF rule, whose delete sends no request.
    EXPECT_EQ(d.Id(), "");
    std::vector<testing::Recorded> reqs = server.requests();
    if (tc.body.empty()) {
      EXPECT_TRUE(reqs.empty());
      // With no request recorded there is no reqs[0] to compare, so the case ends here.
      continue;
    }
    // One request and no more: a delete does not read the site back after the write.
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].body, WithCredentials(tc.body));
  }
}

// Takes create and delete through the same service error, for both kinds of rule.
TEST_F(SecurityRuleResource, FailedWriteKeepsTheStateAndReturnsTheError) {
  for (const tf::Resource* r : {&acl_, &waf_}) {
    bool acl = r == &acl_;
    std::string rule_id = acl ? "api.acl.blacklisted_ips" : "api.threats.ddos";
    // One text serves both operations, because a delete is also sent as a configuration of the
    // rule and fails with that operation's message.
    std::string error =
        acl ? "Error from Tessaro service when configuring ACL rule for rule id "
              "api.acl.blacklisted_ips and site id 42: {\"res\":1}"
            : "Error from Tessaro service when adding WAF rule for rule_id (api.threats.ddos) and "
              "site_id (42): {\"res\":1}";
    testing::TestServer server;
    // The fallback answers however many requests arrive, so a create that went on to read after
    // its failure would show up in the count below instead of running out of replies.
    server.Fallback([](const testing::Recorded&) {
      return testing::Scripted{200, R"({"res":1})"};
    });

    tf::ResourceData created = Handle(*r, {{"rule_id", rule_id}});
    EXPECT_EQ(r->create(created, server.MakeClient()).message(), error);
    // Without an ID the failed create leaves nothing behind that would pass for an existing rule.
    EXPECT_EQ(created.Id(), "");
    EXPECT_EQ(server.requests().size(), 1u);  // no read after the failure

    tf::ResourceData kept = Handle(*r, {{"rule_id", rule_id}}, rule_id);
    EXPECT_EQ(r->del(kept, server.MakeClient()).message(), error);
    // The rule may still be configured at the service, so the failed delete has to keep the ID for
    // another try.
    EXPECT_EQ(kept.Id(), rule_id);
  }
}

// Separates the answers that mean the rule is no longer there, which empty the ID and succeed,
// from errors, which keep it.
TEST_F(SecurityRuleResource, ReadDropsTheResourceWhenSiteOrRuleIsGone) {
  struct Case {
    std::string name;
    std::string answer;
    bool ok;
    std::string id_after;
  };
  // The code counts as a number however it is written, so 9413.0 also means that the site is gone,
  // while the text "9413" is an ordinary error. The "rule not listed" answer has a different rule
  // in each list, so neither kind of resource finds its own.
  const std::vector<Case> cases = {
      {"site gone", R"({"res":9413,"res_message":"Unknown site"})", true, ""},
      {"site gone, float code", R"({"res":9413.0})", true, ""},
      {"rule not listed",
       Status(R"([{"id":"api.acl.whitelisted_ips"}])", R"([{"id":"api.threats.backdoor"}])"), true,
       ""},
      {"text 9413 is not the site-gone code", R"({"res":"9413"})", false, "x"},
      {"other service error", R"({"res":1})", false, "x"},
  };
  for (const Case& tc : cases) {
    for (bool acl : {true, false}) {
      SCOPED_TRACE(tc.name + (acl ? " (acl)" : " (waf)"));
      testing::TestServer server;
      server.Reply(tc.answer);
      const tf::Resource& r = acl ? acl_ : waf_;
      tf::ResourceData d =
          Handle(r, {{"rule_id", acl ? "api.acl.blacklisted_ips" : "api.threats.ddos"}}, "x");
      base::Status st = r.read(d, server.MakeClient());
      EXPECT_EQ(st.ok(), tc.ok) << st.message();
      EXPECT_EQ(d.Id(), tc.id_after);
      if (!tc.ok) {
        // The message tells the two reads apart by a fixed word where a domain would stand,
        // acl-rule-read or waf-rule-read, and ends with the answer exactly as it was received.
        EXPECT_EQ(st.message(),
                  std::string("Error from Tessaro service when getting site status for domain ") +
                      (acl ? "acl-rule-read" : "waf-rule-read") + " (site id: 42): " + tc.answer);
      }
    }
  }
}

// Both importers accept the same IDs and give the same errors, so each case runs on the two of
// them.
TEST_F(SecurityRuleResource, ImportSplitsSiteAndRuleIDs) {
  struct Case {
    std::string id;
    std::string error;  // "" for success
    int64_t site_id;
    std::string rule_id;
  };
  // An ID needs exactly two parts, neither of them empty, so "1/2/3" is refused. The site ID may
  // be negative but may not have a leading space, and twenty nines are more than the 64-bit
  // maximum of 9223372036854775807. Failing cases leave out the last two members, which then start
  // as 0 and "".
  const std::vector<Case> cases = {
      {"42/api.acl.blacklisted_countries", "", 42, "api.acl.blacklisted_countries"},
      {"-7/api.threats.ddos", "", -7, "api.threats.ddos"},
      {"42", R"(unexpected format of ID ("42"), expected site_id/rule_id)"},
      {"/api.threats.ddos",
       R"(unexpected format of ID ("/api.threats.ddos"), expected site_id/rule_id)"},
      {"42/", R"(unexpected format of ID ("42/"), expected site_id/rule_id)"},
      {"1/2/3", R"(unexpected format of ID ("1/2/3"), expected site_id/rule_id)"},
      {"a\"b\n", R"(unexpected format of ID ("a\"b\n"), expected site_id/rule_id)"},
      {"abc/api.threats.ddos", R"(cannot parse site_id "abc" as a 64-bit decimal integer)"},
      {" 42/api.threats.ddos", R"(cannot parse site_id " 42" as a 64-bit decimal integer)"},
      {"99999999999999999999/x",
       R"(cannot parse site_id "99999999999999999999" as a 64-bit decimal integer)"},
  };
  for (const Case& tc : cases) {
    for (const tf::Resource* r : {&acl_, &waf_}) {
      SCOPED_TRACE(tc.id);
      // The handle has no attributes at all, so the site and rule found afterwards can only come
      // from the ID.
      tf::ResourceData d(&r->attributes, {}, tc.id);
      base::Result<std::vector<tf::ResourceData>> got = r->importer->state(d, Meta());
      if (!tc.error.empty()) {
        EXPECT_EQ(got.error(), tc.error);
        // There is no imported handle to look at after an error.
        continue;
      }
      ASSERT_TRUE(got.ok()) << got.error();
      ASSERT_EQ(got->size(), 1u);
      // The import sets the two attributes but keeps the whole text, such as
      // "42/api.acl.blacklisted_countries", as the resource ID.
      EXPECT_EQ((*got)[0].Id(), tc.id);
      EXPECT_EQ((*got)[0].GetInt("site_id"), tc.site_id);
      EXPECT_EQ((*got)[0].GetString("rule_id"), tc.rule_id);
    }
  }
  // Importing only takes the ID apart, so not even the accepted cases reach the service.
  EXPECT_TRUE(server_.requests().empty());
}

}  // namespace
}  // namespace tessaro
