/*
 * Runs the site resource's handlers against a local test server and checks both the requests they
 * send and the state they leave behind. The fixture answers from a scripted list, which a test may
 * change before it calls a handler. Recorded requests are reduced to short texts without
 * credentials, so that whole call sequences can be compared, order included. Each test gets a
 * fresh fixture, but within one test the recorded requests pile up.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "framework/resource_data.h"
#include "tessaro/provider.h"
#include "testing/test_server.h"

namespace tessaro {
namespace {

using testing::Recorded;
using testing::Scripted;
using testing::TestServer;

// The default status answer has one CNAME value and two A values, enough to fill every computed
// attribute after a create.
const char kStatus[] = R"({"res":0,"site_id":123,"domain":"www.example.com",
  "site_creation_date":1540000000000,
  "dns":[{"dns_record_name":"www.example.com","set_type_to":"CNAME","set_data_to":["x.cdn.example.net"]},
         {"dns_record_name":"example.com","set_type_to":"A","set_data_to":["192.0.2.1","192.0.2.2"]}]})";

// "path: body" of a request, the credentials left out.
std::string CallOf(const Recorded& r) {
  std::string body = r.body;
  // A credential may stand before other fields or at the end of the body, hence the two forms for
  // the key. For example, account_id=&api_id=id1&api_key=key1&domain=d becomes
  // account_id=&domain=d.
  for (const char* cred : {"api_id=id1&", "api_key=key1&", "&api_key=key1"}) {
    if (size_t at = body.find(cred); at != std::string::npos) body.erase(at, strlen(cred));
  }
  // The prefix is cut by length, without comparing it; a path shorter than the prefix would make
  // substr throw.
  return r.path.substr(std::string("/api/prov/v1/").size()) + ": " + body;
}

class SiteResourceTest : public ::testing::Test {
 protected:
  SiteResourceTest() {
    // The handler reads answers_ when a request arrives, not when it is installed, so tests can
    // replace the list after construction.
    server_.Fallback([this](const Recorded& r) {
      std::string call = CallOf(r);
      for (const auto& [match, answer] : answers_) {
        // Matches either the whole call or a path followed by a colon and a space. An entry
        // "sites/add" therefore covers any body sent to that path, but not a longer path that
        // merely begins the same way.
        if (call == match || call.rfind(match + ": ", 0) == 0) return Scripted{200, answer};
      }
      // This default lets configure and delete calls succeed without being scripted.
      return Scripted{200, "{\"res\":0}"};
    });
  }

  // Builds the state a handler starts from, with string values only. An empty ID stands for a site
  // not yet created. The data is given a pointer to the fixture's attributes, so it should not be
  // kept beyond the fixture.
  tf::ResourceData Data(const std::map<std::string, std::string>& strings,
                        const std::string& id = "") {
    std::map<std::string, tf::Value> values;
    for (const auto& [k, v] : strings) values[k] = tf::Value::String(v);
    return tf::ResourceData(&site_.attributes, std::move(values), id);
  }

  std::vector<std::string> Calls() const {
    std::vector<std::string> out;
    for (const Recorded& r : server_.requests()) out.push_back(CallOf(r));
    return out;
  }

  tf::Resource site_ = resourceSite();
  // A path or a whole "path: body" call, and its answer; the first match wins,
  // anything else gets {"res":0}.
  std::vector<std::pair<std::string, std::string>> answers_ = {
      {"sites/add", "{\"site_id\":123,\"res\":0}"}, {"sites/status", kStatus}};
  // Declared after answers_, so it is destroyed first and its handler cannot outlive the list it
  // reads. meta_ follows because its initializer needs the server.
  TestServer server_;
  tf::Meta meta_ = server_.MakeClient();
};

TEST_F(SiteResourceTest, CreateWithOnlyDomain) {
  tf::ResourceData d = Data({{"domain", "www.example.com"}});
  ASSERT_TRUE(site_.create(d, meta_).ok());
  // The add call carries its fields even when they are empty, whereas an empty setting produces no
  // configure call at all.
  EXPECT_EQ(Calls(), (std::vector<std::string>{
                         "sites/add: account_id=&domain=www.example.com&force_ssl=&ref_id="
                         "&send_site_setup_emails=&site_ip=",
                         "sites/status: site_id=123"}));
  EXPECT_EQ(d.Id(), "123");
  // The date does not fit in 32 bits, so this also checks that it keeps its full width.
  EXPECT_EQ(d.GetInt("site_creation_date"), 1540000000000);
  EXPECT_EQ(d.GetString("dns_cname_record_name"), "www.example.com");
  EXPECT_EQ(d.GetString("dns_cname_record_value"), "x.cdn.example.net");
  EXPECT_EQ(d.GetString("dns_a_record_name"), "example.com");
  EXPECT_EQ(d.GetStringList("dns_a_record_value"),
            (std::vector<std::string>{"192.0.2.1", "192.0.2.2"}));
}

// remove_ssl is listed before active here, yet active goes out first, because the order comes from
// kSiteSettings and not from the input.
TEST_F(SiteResourceTest, CreateSendsSettingsInTheirOrder) {
  tf::ResourceData d = Data({{"domain", "www.example.com"},
                             {"remove_ssl", "true"},
                             {"active", "bypass"},
                             {"ref_id", "r1"},
                             {"log_level", "full"}});
  ASSERT_TRUE(site_.create(d, meta_).ok());
  EXPECT_EQ(Calls(), (std::vector<std::string>{
                         "sites/add: account_id=&domain=www.example.com&force_ssl=&ref_id=r1"
                         "&send_site_setup_emails=&site_ip=",
                         "sites/configure: param=active&site_id=123&value=bypass",
                         "sites/configure: param=remove_ssl&site_id=123&value=true",
                         "sites/status: site_id=123"}));
}

TEST_F(SiteResourceTest, FailingSettingDuringCreateKeepsTheIDAndStops) {
  // The entry spells out the whole body, so just the seal_location call fails; the active call
  // before it gets the default success.
  answers_.insert(answers_.begin(),
                  {"sites/configure: param=seal_location&site_id=123&value=api.seal_location.none",
                   "{\"res\":1}"});
  tf::ResourceData d = Data({{"domain", "www.example.com"},
                             {"active", "active"},
                             {"seal_location", "api.seal_location.none"},
                             {"remove_ssl", "true"},
                             {"ignore_ssl", "true"}});
  base::Status st = site_.create(d, meta_);
  EXPECT_EQ(st.message(),
            "Error from Tessaro service when updating site for siteID 123: {\"res\":1}");
  // The ID from the add answer survives the failure, so the new site can still be updated or
  // deleted.
  EXPECT_EQ(d.Id(), "123");
  EXPECT_EQ(Calls().size(), 3u);  // add, active, seal_location; nothing after
}

// The state starts with old- values, which shows whether an attribute was overwritten or left
// alone. In the first case a2 wins as the name while the values of a1 and a2 are joined, and the
// TXT record is ignored. In the second, x is taken from two values, the lower-case type is
// skipped, and the missing A record keeps old-a but empties the list.
TEST_F(SiteResourceTest, ReadWalksTheDNSList) {
  struct Case {
    std::string dns;
    std::string cname_name, cname_value, a_name;
    std::vector<std::string> a_values;
  } cases[] = {
      // A CNAME without values leaves the earlier CNAME attributes alone.
      {R"([{"dns_record_name":"c","set_type_to":"CNAME","set_data_to":[]},
           {"dns_record_name":"a1","set_type_to":"A","set_data_to":["1","2"]},
           {"dns_record_name":"t","set_type_to":"TXT","set_data_to":["v"]},
           {"dns_record_name":"a2","set_type_to":"A","set_data_to":["3"]}])",
       "old-name",
       "old-value",
       "a2",
       {"1", "2", "3"}},
      {R"([{"dns_record_name":"c1","set_type_to":"CNAME","set_data_to":["x","y"]},
           {"dns_record_name":"c2","set_type_to":"cname","set_data_to":["z"]}])",
       "c1",
       "x",
       "old-a",
       {}},
  };
  for (const Case& c : cases) {
    // The answer names another domain than the state does, so the check below proves that the
    // answer's value is stored.
    answers_ = {
        {"sites/status", "{\"res\":0,\"domain\":\"new.example.com\",\"dns\":" + c.dns + "}"}};
    tf::ResourceData d = Data({{"domain", "www.example.com"},
                               {"account_id", "51"},
                               {"dns_cname_record_name", "old-name"},
                               {"dns_cname_record_value", "old-value"},
                               {"dns_a_record_name", "old-a"}},
                              "7");
    ASSERT_TRUE(site_.read(d, meta_).ok());
    EXPECT_EQ(d.GetString("domain"), "new.example.com");
    // The read does not set account_id, so the configured value must survive.
    EXPECT_EQ(d.GetString("account_id"), "51");
    EXPECT_EQ(d.GetString("dns_cname_record_name"), c.cname_name);
    EXPECT_EQ(d.GetString("dns_cname_record_value"), c.cname_value);
    EXPECT_EQ(d.GetString("dns_a_record_name"), c.a_name);
    EXPECT_EQ(d.GetStringList("dns_a_record_value"), c.a_values);
  }
}

// The code 9413 means gone when it is a number, also when written 9413.0. The same digits as a
// string, or the neighbouring 9414, are ordinary errors that keep the ID.
TEST_F(SiteResourceTest, ReadOfASiteThatIsGone) {
  const std::string prefix =
      "Error from Tessaro service when getting site status for domain www.example.com (site id: "
      "7): ";
  struct Case {
    std::string answer;
    std::string id_after;
    std::string error;
  } cases[] = {
      {"{\"res\":9413,\"res_message\":\"Unknown site\"}", "", ""},
      {"{\"res\":9413.0}", "", ""},
      {"{\"res\":\"9413\"}", "7", prefix + "{\"res\":\"9413\"}"},
      {"{\"res\":9414}", "7", prefix + "{\"res\":9414}"},
  };
  for (const Case& c : cases) {
    answers_ = {{"sites/status", c.answer}};
    tf::ResourceData d = Data({{"domain", "www.example.com"}}, "7");
    base::Status st = site_.read(d, meta_);
    // Success is expected to have an empty message, so one comparison serves both outcomes.
    EXPECT_EQ(st.message(), c.error) << c.answer;
    EXPECT_EQ(d.Id(), c.id_after) << c.answer;
  }
}

TEST_F(SiteResourceTest, ImportedIDThatIsNotANumberReadsSiteZero) {
  ASSERT_TRUE(site_.importer.has_value());
  EXPECT_FALSE(site_.importer->state);  // pass-through
  // The state after a pass-through import: an ID and nothing else. The text abc parses to 0, and
  // the read succeeds because the scripted status answer fits any site ID.
  tf::ResourceData d = Data({}, "abc");
  ASSERT_TRUE(site_.read(d, meta_).ok());
  EXPECT_EQ(Calls(), (std::vector<std::string>{"sites/status: site_id=0"}));
}

// The changed ref_id belongs to the add call and so causes no request here. The empty remove_ssl
// is skipped, active is sent, and the closing status call is the read that ends every successful
// update.
TEST_F(SiteResourceTest, UpdateSendsEveryNonEmptySetting) {
  tf::ResourceData d = Data({{"domain", "www.example.com"},
                             {"ref_id", "changed"},
                             {"active", "active"},
                             {"remove_ssl", ""}},
                            "7");
  ASSERT_TRUE(site_.update(d, meta_).ok());
  EXPECT_EQ(Calls(),
            (std::vector<std::string>{"sites/configure: param=active&site_id=7&value=active",
                                      "sites/status: site_id=7"}));
}

TEST_F(SiteResourceTest, Delete) {
  tf::ResourceData d = Data({{"domain", "www.example.com"}}, "7");
  ASSERT_TRUE(site_.del(d, meta_).ok());
  EXPECT_EQ(d.Id(), "");
  // Compared before the second deletion, which would add another request to the list.
  EXPECT_EQ(Calls(), (std::vector<std::string>{"sites/delete: site_id=7"}));

  answers_ = {{"sites/delete", "{\"res\":9413}"}};
  // A new state is needed because the first deletion cleared the ID of the other one.
  tf::ResourceData gone = Data({{"domain", "www.example.com"}}, "7");
  EXPECT_EQ(site_.del(gone, meta_).message(),
            "Error from Tessaro service when deleting site for domain www.example.com (site id: "
            "7): {\"res\":9413}");
  EXPECT_EQ(gone.Id(), "7");
}

TEST_F(SiteResourceTest, DomainValidator) {
  const tf::Attribute& domain = site_.attributes[0];
  // Stops the test if another attribute moves to the front, since the checks below would then call
  // the wrong validator.
  ASSERT_EQ(domain.name, "domain");
  struct Case {
    std::string value;
    bool valid;
  } cases[] = {{"www.example.com", true}, {"example.com.", true}, {"a..b", true},
               {"example.com", false},    {"localhost", false},   {"", false}};
  // The validator counts empty parts: "example.com." splits into example, com and an empty part,
  // and "a..b" also gives three. The rejected values have fewer than three.
  for (const Case& c : cases) {
    std::vector<std::string> warnings, errors;
    domain.validate(c.value, "domain", &warnings, &errors);
    EXPECT_TRUE(warnings.empty());
    if (c.valid) {
      EXPECT_TRUE(errors.empty()) << c.value;
    } else {
      // The value ends the message without quotes, so for the empty domain the text stops right
      // after "got: ".
      EXPECT_EQ(errors, (std::vector<std::string>{
                            "\"domain\" must be a fully qualified domain name (www.example.com, "
                            "not example.com), got: " +
                            c.value}));
    }
  }
}

}  // namespace
}  // namespace tessaro
