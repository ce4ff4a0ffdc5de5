/*
 * Tests the site calls from end to end: a client talks over HTTP to a local TestServer that hands
 * out scripted replies and records the requests it gets. The tests look at both sides, the path
 * and form body that were sent and the record or error text that came back. Failures are covered
 * by kind: no connection, an answer that does not parse, and an error reported by the service. The
 * last tests walk pages with ForEachSite, one against a small simulated service and one against
 * two queued replies.
 */
#include "tessaro/api/site.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "base/format.h"
#include "tessaro/api/client.h"
#include "testing/test_server.h"

namespace tessaro {
namespace {

using testing::TestServer;

// A status answer with every member the service sends.
const char kFullStatus[] = R"({
  "site_id": 7, "status": "pending-dns-changes", "domain": "www.example.com",
  "ref_id": "r-1", "account_id": 51, "acceleration_level": "standard",
  "site_creation_date": 1540000000000, "ips": ["203.0.113.5"],
  "dns": [{"dns_record_name": "www.example.com", "set_type_to": "CNAME",
           "set_data_to": ["x7.cdn.example.net"]},
          {"dns_record_name": "example.com", "set_type_to": "A",
           "set_data_to": ["192.0.2.1", "192.0.2.2"]}],
  "original_dns": [{"dns_record_name": "example.com", "set_type_to": "A",
                    "set_data_to": ["203.0.113.5"]}],
  "warnings": [], "active": "active", "support_all_tls_versions": false,
  "wildcard_san_for_new_sites": true, "naked_domain_san_for_new_www_sites": true,
  "additionalErrors": [{"code": 1}], "display_name": "www.example.com",
  "security": {
    "waf": {"rules": [
      {"action": "api.threats.action.block_request", "action_text": "Block Request",
       "id": "api.threats.sql_injection", "name": "SQL Injection",
       "exceptions": [{"values": [{"id": "api.rule_exception_type.url", "name": "URL",
                                   "urls": [{"value": "/admin", "pattern": "EQUALS"}]},
                                  {"id": "api.rule_exception_type.client_ip", "name": "IP",
                                   "ips": ["198.51.100.1"]}],
                       "id": 123456}]},
      {"id": "api.threats.bot_access_control", "name": "Bot Access Control",
       "block_bad_bots": true, "challenge_suspected_bots": false},
      {"id": "api.threats.ddos", "name": "DDoS", "activation_mode": "api.threats.ddos.activation_mode.auto",
       "activation_mode_text": "Auto", "ddos_traffic_threshold": 1000}]},
    "acls": {"rules": [
      {"id": "api.acl.blacklisted_countries", "name": "Block Countries",
       "geo": {"countries": ["AQ"], "continents": ["AN"]},
       "exceptions": [{"values": [{"id": "api.rule_exception_type.country", "name": "Country",
                                   "geo": {"countries": ["FR"]}}], "id": 77}]},
      {"id": "api.acl.blacklisted_urls", "name": "Block URLs",
       "urls": [{"value": "/old", "pattern": "PREFIX"}]},
      {"id": "api.acl.blacklisted_ips", "name": "Block IPs", "ips": ["192.0.2.9"]}]}},
  "sealLocation": {"id": "api.seal_location.none", "name": "No seal "},
  "ssl": {"origin_server": {"detected": true, "detectionStatus": "ok"},
          "generated_certificate": {"san": ["*.example.com"]}},
  "siteDualFactorSettings": {"specificUsers": [], "enabled": false, "customAreas": [],
                             "customAreasExceptions": [], "allowAllUsers": true,
                             "shouldSuggestApplicatons": true, "allowedMedia": ["ga", "sms"],
                             "shouldSendLoginNotifications": true, "version": 0},
  "login_protect": {"enabled": false, "specific_users_list": [], "send_lp_notifications": true,
                    "allow_all_users": true, "authentication_methods": ["ga", "sms"],
                    "urls": [], "url_patterns": []},
  "performance_configuration": {
    "advanced_caching_rules": {"never_cache_resources": [], "always_cache_resources": []},
    "acceleration_level": "standard", "async_validation": true, "minify_javascript": true,
    "minify_css": true, "minify_static_html": true, "compress_jpeg": true,
    "compress_jepg": true, "progressive_image_rendering": false,
    "aggressive_compression": false, "compress_png": true, "on_the_fly_compression": true,
    "tcp_pre_pooling": true, "comply_no_cache": false, "comply_vary": false,
    "use_shortest_caching": false, "perfer_last_modified": false,
    "prefer_last_modified": false, "disable_client_side_caching": false, "cache300x": false,
    "cache_headers": []},
  "extended_ddos": 1, "exception_id": "", "res": 0, "res_message": "OK",
  "debug_info": {"id-info": "999999"}
})";

// Runs each call twice, first against the server's default reply, which must count as success,
// then against a refusal. One table can so check the path, the body and the service error text of
// every operation.
TEST(ClientSiteTest, FormsPathsAndServiceErrors) {
  struct Case {
    std::function<base::Status(const Client&)> call;
    std::string path;
    std::string body;  // after the credentials, which sort first here
    // The start of the message; the raw reply is expected right behind it.
    std::string service_error;
  } cases[] = {
      {[](const Client& c) { return c.AddSite("www.example.com", "", "", "", "", "").status(); },
       "sites/add",
       "account_id=&api_id=id1&api_key=key1&domain=www.example.com&force_ssl=&ref_id="
       "&send_site_setup_emails=&site_ip=",
       "Error from Tessaro service when adding site for domain www.example.com: "},
      {[](const Client& c) {
         // Every argument differs from the others, so two swapped fields would change the body.
         // The space in "r 1" must arrive as "+", which shows the form encoding.
         return c.AddSite("a.example.com", "51", "r 1", "false", "203.0.113.5", "true").status();
       },
       "sites/add",
       "account_id=51&api_id=id1&api_key=key1&domain=a.example.com&force_ssl=true&ref_id=r+1"
       "&send_site_setup_emails=false&site_ip=203.0.113.5",
       "Error from Tessaro service when adding site for domain a.example.com: "},
      {[](const Client& c) { return c.SiteStatus("www.example.com", 0).status; }, "sites/status",
       "api_id=id1&api_key=key1&site_id=0",
       "Error from Tessaro service when getting site status for domain www.example.com (site id: "
       "0): "},
      {[](const Client& c) { return c.UpdateSite("7", "seal_location", "a b&c=d").status(); },
       "sites/configure", "api_id=id1&api_key=key1&param=seal_location&site_id=7&value=a+b%26c%3Dd",
       "Error from Tessaro service when updating site for siteID 7: "},
      {[](const Client& c) { return c.DeleteSite("www.example.com", 7); }, "sites/delete",
       "api_id=id1&api_key=key1&site_id=7",
       "Error from Tessaro service when deleting site for domain www.example.com (site id: 7): "},
      {[](const Client& c) { return c.ListSites(100, 0).status; }, "sites/list",
       "api_id=id1&api_key=key1&page_num=0&page_size=100",
       "Error from Tessaro service when listing sites (page_num: 0, page_size: 100): "},
  };
  // A "res" other than 0 marks a refusal even though the reply is well-formed JSON.
  const std::string refused = "{\"res\":1,\"res_message\":\"Unexpected error\"}";
  for (const Case& c : cases) {
    // A new server for each case, so that requests() holds the two calls of this case and no
    // others.
    TestServer server;
    auto client = server.MakeClient();
    EXPECT_TRUE(c.call(*client).ok()) << c.path;
    server.Reply(refused);
    EXPECT_EQ(c.call(*client).message(), c.service_error + refused);
    // Both requests must be the same, since the outcome of the first call must not affect how the
    // second is formed.
    for (const testing::Recorded& r : server.requests()) {
      EXPECT_EQ(r.path, "/api/prov/v1/" + c.path);
      EXPECT_EQ(r.body, c.body);
    }
  }
}

TEST(ClientSiteTest, AddSiteReturnsTheNewID) {
  TestServer server;
  server.Reply("{\"site_id\":4242,\"res\":0}");
  auto added = server.MakeClient()->AddSite("www.example.com", "", "", "", "", "");
  ASSERT_TRUE(added.ok()) << added.error();
  EXPECT_EQ(added->SiteID, 4242);
}

// Covers the two texts that the table above does not reach: no connection, and an answer that
// cannot be decoded.
TEST(ClientSiteTest, TransportAndParseTexts) {
  // Nothing listens on this port, so the request fails before there is any answer.
  std::string base = "http://127.0.0.1:" + std::to_string(testing::UnusedLoopbackPort());
  auto nowhere =
      NewClient(Config{base::Secret("id1"), base::Secret("key1"), base + "/api/prov/v1", base});
  std::string t = nowhere->UpdateSite("7", "active", "bypass").error();
  // rfind with position 0 matches only at the very start, which makes this a prefix test. The rest
  // of the message is the cause of the failed connection and is left unchecked. The text names
  // parameter and value before the site, as UpdateSite sets it up separately.
  EXPECT_EQ(t.rfind("Error updating param (active) with value (bypass) on site_id: 7: Post \"" +
                        base + "/api/prov/v1/sites/configure\": ",
                    0),
            0u)
      << t;
  t = nowhere->DeleteSite("www.example.com", 7).message();
  EXPECT_EQ(t.rfind("Error deleting site for domain www.example.com (site id: 7): Post ", 0), 0u)
      << t;

  TestServer server;
  auto client = server.MakeClient();
  // The digit is right but the type is wrong: this record declares "res" as an integer, so the
  // text "0" is a parse error. The same reply is accepted for a site status.
  server.Reply("{\"res\":\"0\"}");
  EXPECT_EQ(client->UpdateSite("7", "active", "bypass").error(),
            "Error parsing update site JSON response for siteID 7: json: cannot unmarshal string "
            "into field res of type int64");
  // Not JSON at all. The very first character is already wrong and is reported as offset 1, so the
  // offsets count from one.
  server.Reply("<html></html>");
  EXPECT_EQ(client->AddSite("www.example.com", "", "", "", "", "").error(),
            "Error parsing add site JSON response for domain www.example.com: json: invalid "
            "character at offset 1");
}

// Picks at least one value out of most nested objects of the full answer, so that a wrong key in a
// table shows up as a default where a value was sent.
TEST(ClientSiteTest, SiteStatusDecodesAFullAnswer) {
  TestServer server;
  server.Reply(kFullStatus);
  Answer<SiteStatusResponse> a = server.MakeClient()->SiteStatus("www.example.com", 7);
  ASSERT_TRUE(a.ok()) << a.status.message();
  // Refers into `a`, which has to stay alive while `s` is used. The assertion above makes sure
  // that there is a record to refer to.
  const SiteStatusResponse& s = *a.record;
  EXPECT_EQ(s.SiteCreationDate, 1540000000000);
  EXPECT_EQ(s.Domain, "www.example.com");
  ASSERT_EQ(s.DNS.size(), 2u);
  // The second instruction has two values, which checks that the list is kept whole and in order.
  EXPECT_EQ(s.DNS[1].SetDataTo, (std::vector<std::string>{"192.0.2.1", "192.0.2.2"}));
  EXPECT_EQ(s.OriginalDNS[0].SetTypeTo, "A");
  ASSERT_EQ(s.Security.Waf.Rules.size(), 3u);
  const WAFRule& sql = s.Security.Waf.Rules[0];
  EXPECT_EQ(sql.ID, "api.threats.sql_injection");
  EXPECT_EQ(sql.Exceptions[0].ID, 123456);
  // Goes down five levels, from the rule through its exception and that exception's first value to
  // the URL, so each table on the way has to be right.
  EXPECT_EQ(sql.Exceptions[0].Values[0].Urls[0].Pattern, "EQUALS");
  EXPECT_EQ(sql.Exceptions[0].Values[1].Ips[0], "198.51.100.1");
  // The second rule carries the bot flags and the third the traffic threshold; each rule fills
  // only its own part of the shared struct.
  EXPECT_TRUE(s.Security.Waf.Rules[1].BlockBadBots);
  EXPECT_EQ(s.Security.Waf.Rules[2].DdosTrafficThreshold, 1000);
  ASSERT_EQ(s.Security.Acls.Rules.size(), 3u);
  EXPECT_EQ(s.Security.Acls.Rules[0].Geo.Continents[0], "AN");
  EXPECT_EQ(s.Security.Acls.Rules[0].Exceptions[0].Values[0].Geo.Countries[0], "FR");
  EXPECT_EQ(s.Security.Acls.Rules[1].Urls[0].Value, "/old");
  EXPECT_EQ(s.Security.Acls.Rules[2].Ips[0], "192.0.2.9");
  EXPECT_EQ(s.SealLocation.ID, "api.seal_location.none");
  EXPECT_TRUE(s.Ssl.OriginServer.Detected);
  // The element is Dynamic and compares directly with a text.
  EXPECT_EQ(s.Ssl.GeneratedCertificate.San[0], "*.example.com");
  EXPECT_TRUE(s.SiteDualFactorSettings.ShouldSuggestApplicatons);
  EXPECT_EQ(s.LoginProtect.AuthenticationMethods.size(), 2u);
  // Read from the key "compress_jepg", the odd spelling, which has its own member.
  EXPECT_TRUE(s.PerformanceConfiguration.CompressJepg);
  EXPECT_TRUE(s.PerformanceConfiguration.TCPPrePooling);
  EXPECT_TRUE(s.WildcardSanForNewSites);
  EXPECT_EQ(s.ExtendedDdos, 1);
  EXPECT_EQ(s.Res, 0);
  EXPECT_EQ(s.DebugInfo.IDInfo, "999999");
}

// Shows how "res" decides the outcome of a status call, as a text or as a number.
TEST(ClientSiteTest, SiteStatusResultCodes) {
  TestServer server;
  auto client = server.MakeClient();
  // "res" as the text "0" counts as success, because this record keeps it as Dynamic.
  server.Reply("{\"res\":\"0\",\"domain\":\"www.example.com\"}");
  EXPECT_TRUE(client->SiteStatus("www.example.com", 7).ok());

  // A site the service no longer knows: the record comes back with the error.
  const std::string gone = "{\"res\":9413,\"res_message\":\"Unknown site\"}";
  server.Reply(gone);
  Answer<SiteStatusResponse> a = client->SiteStatus("www.example.com", 7);
  EXPECT_EQ(a.status.message(),
            "Error from Tessaro service when getting site status for domain www.example.com "
            "(site id: 7): " +
                gone);
  // An assertion and not an expectation, since the lines below dereference the record.
  ASSERT_TRUE(a.record.has_value());
  // Dynamic keeps the JSON type it was given, so a caller comparing with 9413 has a number here
  // and not a text.
  EXPECT_TRUE(a.record->Res.is_number());
  EXPECT_EQ(a.record->Res, 9413);
}

// One case for each sort of mismatch: a number sent as text, the same deep inside nested lists, a
// flag sent as text, and an object in place of an array.
TEST(ClientSiteTest, SiteStatusWrongTypesAreParseErrors) {
  const std::string prefix =
      "Error parsing site status JSON response for domain www.example.com (site id: 7): ";
  // `cause` gives the full path to the member. For the second case this is
  // "security.waf.rules[0].exceptions[0].id", with list indexes from 0.
  struct Case {
    std::string answer;
    std::string cause;
  } cases[] = {
      {"{\"res\":0,\"site_creation_date\":\"1540000000000\"}",
       "json: cannot unmarshal string into field site_creation_date of type int64"},
      {"{\"res\":0,\"security\":{\"waf\":{\"rules\":[{\"exceptions\":[{\"id\":\"5\"}]}]}}}",
       "json: cannot unmarshal string into field security.waf.rules[0].exceptions[0].id of type "
       "int64"},
      {"{\"res\":0,\"wildcard_san_for_new_sites\":\"Default\"}",
       "json: cannot unmarshal string into field wildcard_san_for_new_sites of type bool"},
      {"{\"res\":0,\"dns\":{}}", "json: cannot unmarshal object into field dns of type array"},
  };
  TestServer server;
  auto client = server.MakeClient();
  for (const Case& c : cases) {
    server.Reply(c.answer);
    Answer<SiteStatusResponse> a = client->SiteStatus("www.example.com", 7);
    EXPECT_EQ(a.status.message(), prefix + c.cause);
    // An answer that does not decode leaves no record, in contrast to a service error, where the
    // record comes back beside the status.
    EXPECT_FALSE(a.record.has_value());
  }
}

TEST(ClientSiteTest, ListSitesDecodesEachSiteAsItsStatus) {
  TestServer server;
  auto client = server.MakeClient();
  // The full status answer becomes element 0 unchanged, followed by a short second site. This
  // checks that a list element takes the same form as a status answer, and that the second does
  // not pick up values from the first.
  server.Reply(std::string("{\"res\":0,\"res_message\":\"OK\",\"sites\":[") + kFullStatus +
               ",{\"site_id\":8,\"domain\":\"b.example.com\",\"res\":0}]}");
  // Size 2 and number 3 differ on purpose: the body checked below would show it if the two were
  // exchanged.
  Answer<SiteListResponse> a = client->ListSites(2, 3);
  ASSERT_TRUE(a.ok()) << a.status.message();
  ASSERT_EQ(a.record->Sites.size(), 2u);
  const SiteStatusResponse& first = a.record->Sites[0];
  EXPECT_EQ(first.SiteID, 7);
  EXPECT_EQ(first.DNS[1].SetDataTo, (std::vector<std::string>{"192.0.2.1", "192.0.2.2"}));
  EXPECT_EQ(first.Security.Waf.Rules[0].Exceptions[0].ID, 123456);
  EXPECT_EQ(first.Security.Acls.Rules[2].Ips[0], "192.0.2.9");
  EXPECT_EQ(a.record->Sites[1].Domain, "b.example.com");
  EXPECT_EQ(server.requests().back().body, "api_id=id1&api_key=key1&page_num=3&page_size=2");

  // The page past the last; "res" as text is taken as well.
  server.Reply("{\"res\":\"0\",\"sites\":[]}");
  a = client->ListSites(100, 9);
  ASSERT_TRUE(a.ok()) << a.status.message();
  EXPECT_TRUE(a.record->Sites.empty());

  // A refused page size: the record comes back beside the error, as for a
  // site status.
  const std::string refused = "{\"res\":1,\"res_message\":\"Invalid input: page_size\"}";
  server.Reply(refused);
  // One more than kSitesPageMax. The client sends the size as given and leaves it to the service
  // to refuse it.
  a = client->ListSites(101, 0);
  EXPECT_EQ(
      a.status.message(),
      "Error from Tessaro service when listing sites (page_num: 0, page_size: 101): " + refused);
  ASSERT_TRUE(a.record.has_value());
  EXPECT_EQ(a.record->Res, 1);

  // The wrong type sits inside an element, so the path in the error has to begin with the
  // element's index.
  server.Reply("{\"res\":0,\"sites\":[{\"site_id\":\"8\"}]}");
  a = client->ListSites(100, 0);
  EXPECT_EQ(a.status.message(),
            "Error parsing list sites JSON response (page_num: 0, page_size: 100): json: cannot "
            "unmarshal string into field sites[0].site_id of type int64");
  EXPECT_FALSE(a.record.has_value());

  std::string base = "http://127.0.0.1:" + std::to_string(testing::UnusedLoopbackPort());
  auto nowhere =
      NewClient(Config{base::Secret("id1"), base::Secret("key1"), base + "/api/prov/v1", base});
  std::string t = nowhere->ListSites(100, 0).status.message();
  // Only the start is compared, because what follows depends on the address and on how the
  // connection failed.
  EXPECT_EQ(t.rfind("Error listing sites (page_num: 0, page_size: 100): Post ", 0), 0u) << t;
}

// A service holding `count` sites with IDs 1..count, paged as asked.
void ServeSites(TestServer& server, int count) {
  // `count` is captured by value, as the handler runs after this function has returned.
  server.Fallback([count](const testing::Recorded& r) {
    int size = 0, num = 0;
    for (const std::string& pair : base::Split(r.body, "&")) {
      // 10 is the length of "page_size=", and 9 below that of "page_num=", so what remains is the
      // number alone.
      if (pair.rfind("page_size=", 0) == 0) size = std::stoi(pair.substr(10));
      if (pair.rfind("page_num=", 0) == 0) num = std::stoi(pair.substr(9));
    }
    std::vector<std::string> sites;
    // Page `num` covers the IDs from num * size + 1 to (num + 1) * size, cut off at `count`. With
    // 7 sites and a size of 3, page 2 would cover 7 to 9 and holds just 7; page 3 would start at
    // 10 and is empty.
    for (int id = num * size + 1; id <= count && id <= (num + 1) * size; ++id) {
      sites.push_back("{\"site_id\":" + std::to_string(id) + "}");
    }
    return testing::Scripted{200, "{\"res\":0,\"sites\":[" + base::Join(sites, ",") + "]}"};
  });
}

// Checks two things for each case: which sites are handed over, and which pages are asked for. The
// second catches a walk that yields the right sites but makes a needless request.
TEST(ClientSiteTest, ForEachSiteWalksThePagesAndStopsWhenToldOrAtTheEnd) {
  struct Case {
    int sites;
    int stop_after;  // yield returns false for this site (0: never)
    int want_yielded;
    std::vector<std::string> want_pages;  // page_num of each request
  } cases[] = {
      {7, 0, 7, {"0", "1", "2"}},  // a short last page ends the walk
      {6, 0, 6, {"0", "1", "2"}},  // a full one costs the empty page behind it
      {0, 0, 0, {"0"}},
      {7, 4, 4, {"0", "1"}},  // nothing asked past the page of the last wanted
      {7, 3, 3, {"0"}},
  };
  for (const Case& c : cases) {
    TestServer server;
    ServeSites(server, c.sites);
    std::vector<int64_t> ids;
    // The pages hold three sites. The temporary client lives until the end of this statement,
    // which covers the whole walk.
    base::Status st = ForEachSite(*server.MakeClient(), 3, [&](SiteStatusResponse& s) {
      ids.push_back(s.SiteID);
      // The site that stops the walk has already been recorded, so stopping after 4 yields 1 to 4.
      // IDs start at 1, so a `stop_after` of 0 matches no site.
      return s.SiteID != c.stop_after;
    });
    EXPECT_TRUE(st.ok()) << st.message();
    std::vector<int64_t> want;
    for (int id = 1; id <= c.want_yielded; ++id) want.push_back(id);
    EXPECT_EQ(ids, want) << c.sites << " sites, stop after " << c.stop_after;
    std::vector<std::string> pages;
    for (const testing::Recorded& r : server.requests()) {
      EXPECT_EQ(r.path, "/api/prov/v1/sites/list");
      // Cuts the page number out of the body: from "...&page_num=1&page_size=3" the first split
      // leaves "1&page_size=3" and the second "1".
      pages.push_back(base::Split(base::Split(r.body, "page_num=")[1], "&")[0]);
    }
    EXPECT_EQ(pages, c.want_pages) << c.sites << " sites, stop after " << c.stop_after;
  }
}

// An error on a later page has to reach the caller without undoing what was handed over before it.
TEST(ClientSiteTest, ForEachSiteReportsTheFailingPage) {
  TestServer server;
  // Two sites with a page size of 2 make a full page, so the walk has to ask for another. The
  // replies are used in the order they are queued, and the second one is the refusal.
  server.Reply("{\"res\":0,\"sites\":[{\"site_id\":1},{\"site_id\":2}]}");
  const std::string refused = "{\"res\":1,\"res_message\":\"Unexpected error\"}";
  server.Reply(refused);
  std::vector<int64_t> ids;
  base::Status st = ForEachSite(*server.MakeClient(), 2, [&](SiteStatusResponse& s) {
    ids.push_back(s.SiteID);
    return true;
  });
  // The text names page 1, the page that failed, and not the one that went well before it.
  EXPECT_EQ(
      st.message(),
      "Error from Tessaro service when listing sites (page_num: 1, page_size: 2): " + refused);
  EXPECT_EQ(ids, (std::vector<int64_t>{1, 2}));
  // Two requests and no more: the failed page is not asked for again, and the walk does not go on
  // to page 2.
  EXPECT_EQ(server.requests().size(), 2u);
}

}  // namespace
}  // namespace tessaro
