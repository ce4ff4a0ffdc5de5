// Listed objects against the resources' own import and read: for each
// object a listing could name, the listing holds it exactly when an import
// by its ID followed by the read keeps it, and then with the same attributes
// and ID. The read runs against a loopback server answering the record the
// listing was built from.
#include "tessaro/list_objects.h"

#include <gtest/gtest.h>

#include <functional>
#include <map>
#include <string>
#include <vector>

#include "framework/resource_data.h"
#include "tessaro/api/record.h"
#include "tessaro/provider.h"
#include "testing/runtime_test_util.h"
#include "testing/test_server.h"

namespace tessaro {
namespace {

// Rules with and without values, a rule ID given twice, an exception under a
// rule where the exception resource does not look for it, one without
// values, one whose first value names an attribute, and a rule ID that no
// import could name.
const char kStatus[] = R"({"res":0,"site_id":42,"domain":"www.example.com",
  "site_creation_date":1700000001042,
  "dns":[{"dns_record_name":"www.example.com","set_type_to":"CNAME","set_data_to":["42.x.example.net"]},
         {"dns_record_name":"example.com","set_type_to":"A","set_data_to":["192.0.2.10","192.0.2.11"]}],
  "security":{
   "acls":{"rules":[
    {"id":"api.acl.blacklisted_countries","name":"Block Countries",
     "geo":{"countries":["AQ"],"continents":[]},
     "exceptions":[{"id":77,"values":[{"id":"client_app_types","name":"Bots"}]}]},
    {"id":"api.acl.blacklisted_urls","name":"Block URLs","urls":[]},
    {"id":"api.acl.blacklisted_ips","name":"Block IPs","ips":["192.0.2.9","192.0.2.8"]},
    {"id":"api.acl.blacklisted_ips","name":"Block IPs","ips":["198.51.100.1"]},
    {"id":"api.acl.whitelisted_ips","ips":["203.0.113.4"],
     "exceptions":[{"id":78,"values":[{"id":"api.rule_exception_type.client_ip","name":"IPs"}]}]},
    {"id":"a/b","name":"Unnameable","ips":["192.0.2.1"]}]},
   "waf":{"rules":[
    {"id":"api.threats.sql_injection","name":"SQL Injection",
     "action":"api.threats.action.block_ip",
     "exceptions":[{"id":123,"values":[{"id":"api.rule_exception_type.url","name":"URLs"}]},
                   {"id":124,"values":[]}]},
    {"id":"api.threats.ddos","activation_mode":"api.threats.ddos.activation_mode.on",
     "ddos_traffic_threshold":500},
    {"id":"api.threats.bot_access_control","name":"Bot Access Control",
     "block_bad_bots":false,"challenge_suspected_bots":true,
     "exceptions":[{"id":125,"values":[{"id":"ips","name":"198.51.100.7"}]}]},
    {"id":"api.threats.custom_rule","name":"Custom"}]}}})";

// Two data centers with servers, one without any, one without an ID, and a
// server listed twice.
const char kDataCenters[] = R"({"res":0,"DCs":[
  {"id":"77","name":"Main","enabled":"true","contentOnly":"false","isActive":"true",
   "servers":[{"id":"501","address":"192.0.2.50","isStandby":"false","enabled":"true"},
              {"id":"502","address":"","isStandby":"true","enabled":"false"},
              {"id":"501","address":"192.0.2.51","isStandby":"false","enabled":"true"}]},
  {"id":"78","name":"","enabled":"false","isActive":"false","servers":[]},
  {"id":"","name":"Nameless","servers":[{"id":"600","address":"192.0.2.60"}]},
  {"id":"79","name":"Backup","enabled":"true","contentOnly":"true","isActive":"false",
   "servers":[{"id":"503","address":"backup.example.com","isStandby":"false","enabled":"true"}]}]})";

struct Candidate {
  std::string import_id;
  std::string id;  // what a listing names it by
};

class ListObjectsTest : public ::testing::Test {
 protected:
  // The handle the resource's importer and read leave for `import_id`, with
  // the service answering `answer` to every request.
  tf::ResourceData ImportAndRead(const tf::Resource& r, const std::string& import_id,
                                 const std::string& answer) {
    server_.Fallback([answer](const testing::Recorded&) { return testing::Scripted{200, answer}; });
    tf::Meta meta = server_.MakeClient();
    tf::ResourceData d(&r.attributes, {}, import_id);
    if (r.importer->state) {
      base::Result<std::vector<tf::ResourceData>> out = r.importer->state(d, meta);
      EXPECT_TRUE(out.ok()) << import_id << ": " << out.error();
      if (!out.ok()) return d;
      d = out->front();
    }
    base::Status st = r.read(d, meta);
    EXPECT_TRUE(st.ok()) << import_id << ": " << st.message();
    return d;
  }

  // Every candidate that survives its import and read is listed, the others
  // are not, and a listed object equals the read's handle.
  void ExpectSameAsImport(const tf::Resource& r, const std::vector<Candidate>& candidates,
                          const std::vector<ListedObject>& listed, const std::string& answer) {
    std::map<std::string, const ListedObject*> by_id;
    for (const ListedObject& o : listed) {
      EXPECT_TRUE(by_id.emplace(o.data.Id(), &o).second) << "listed twice: " << o.data.Id();
    }
    size_t kept = 0;
    for (const Candidate& c : candidates) {
      tf::ResourceData read = ImportAndRead(r, c.import_id, answer);
      auto it = by_id.find(c.id);
      if (read.Id().empty()) {
        EXPECT_EQ(it, by_id.end()) << c.import_id << " is listed, but a read drops it";
        continue;
      }
      ++kept;
      ASSERT_NE(it, by_id.end()) << c.import_id << " survives a read but is not listed";
      const tf::ResourceData& got = it->second->data;
      EXPECT_EQ(got.Id(), read.Id()) << c.import_id;
      for (const tf::Attribute& a : r.attributes) {
        EXPECT_EQ(got.Raw(a.name), read.Raw(a.name)) << c.import_id << ": " << a.name;
      }
    }
    EXPECT_EQ(kept, listed.size());
  }

  std::map<std::string, std::string> DisplayNames(const std::vector<ListedObject>& listed) {
    std::map<std::string, std::string> out;
    for (const ListedObject& o : listed) out[o.data.Id()] = o.display_name;
    return out;
  }

  SiteStatusResponse Status() { return *DecodeRecord<SiteStatusResponse>(kStatus); }
  DataCenterListResponse DataCenters() {
    return *DecodeRecord<DataCenterListResponse>(kDataCenters);
  }

  testing::TestServer server_;
};

TEST_F(ListObjectsTest, SiteIsWhatItsReadAfterImportGives) {
  tf::Resource r = resourceSite();
  std::vector<ListedObject> listed;
  listed.push_back(SiteObject(r, Status()));
  ExpectSameAsImport(r, {{"42", "42"}}, listed, kStatus);
  EXPECT_EQ(listed[0].display_name, "www.example.com");
  EXPECT_EQ(listed[0].data.GetStringList("dns_a_record_value"),
            (std::vector<std::string>{"192.0.2.10", "192.0.2.11"}));
}

TEST_F(ListObjectsTest, SecurityRulesAreWhatTheirReadsAfterImportGive) {
  tf::Resource acl = resourceACLSecurityRule();
  std::vector<ListedObject> acls = ACLSecurityRuleObjects(acl, 42, Status());
  std::vector<Candidate> acl_candidates;
  for (const char* rule : {"api.acl.blacklisted_countries", "api.acl.blacklisted_ips",
                           "api.acl.whitelisted_ips", "api.acl.blocked_nothing"}) {
    acl_candidates.push_back({std::string("42/") + rule, std::string("42/") + rule});
  }
  ExpectSameAsImport(acl, acl_candidates, acls, kStatus);
  // The URL rule holds no URLs: a read would find it, but it is not listed.
  EXPECT_EQ(DisplayNames(acls), (std::map<std::string, std::string>{
                                    {"42/api.acl.blacklisted_countries", "Block Countries"},
                                    {"42/api.acl.blacklisted_ips", "Block IPs"},
                                    {"42/api.acl.whitelisted_ips", "api.acl.whitelisted_ips"}}));

  tf::Resource waf = resourceWAFSecurityRule();
  std::vector<ListedObject> wafs = WAFSecurityRuleObjects(waf, 42, Status());
  std::vector<Candidate> waf_candidates;
  for (const char* rule :
       {"api.threats.sql_injection", "api.threats.ddos", "api.threats.bot_access_control",
        "api.threats.custom_rule", "api.threats.backdoor"}) {
    waf_candidates.push_back({std::string("42/") + rule, std::string("42/") + rule});
  }
  ExpectSameAsImport(waf, waf_candidates, wafs, kStatus);
  EXPECT_EQ(wafs.size(), 4u);
}

TEST_F(ListObjectsTest, ExceptionsAreWhatTheirReadAfterImportGives) {
  tf::Resource r = resourceSecurityRuleException();
  std::vector<ListedObject> listed = SecurityRuleExceptionObjects(r, 42, Status());
  ExpectSameAsImport(r,
                     {{"42/api.acl.blacklisted_countries/77", "77"},
                      {"42/api.acl.whitelisted_ips/78", "78"},
                      {"42/api.threats.sql_injection/123", "123"},
                      {"42/api.threats.sql_injection/124", "124"},
                      {"42/api.threats.bot_access_control/125", "125"}},
                     listed, kStatus);
  EXPECT_EQ(DisplayNames(listed), (std::map<std::string, std::string>{
                                      {"77", "api.acl.blacklisted_countries exception 77"},
                                      {"123", "api.threats.sql_injection exception 123"},
                                      {"125", "api.threats.bot_access_control exception 125"}}));
}

TEST_F(ListObjectsTest, DataCentersAndServersAreWhatTheirReadsAfterImportGive) {
  tf::Resource dc = resourceDataCenter();
  std::vector<ListedObject> dcs = DataCenterObjects(dc, "42", DataCenters());
  ExpectSameAsImport(dc, {{"42/77", "77"}, {"42/78", "78"}, {"42/79", "79"}}, dcs, kDataCenters);
  EXPECT_EQ(DisplayNames(dcs),
            (std::map<std::string, std::string>{{"77", "Main"}, {"78", "78"}, {"79", "Backup"}}));

  tf::Resource server = resourceDataCenterServer();
  std::vector<Candidate> servers = {
      {"42/77/501", "501"}, {"42/77/502", "502"}, {"42/79/503", "503"}};
  std::vector<ListedObject> all = DataCenterServerObjects(server, "42", DataCenters());
  ExpectSameAsImport(server, servers, all, kDataCenters);
  EXPECT_EQ(DisplayNames(all),
            (std::map<std::string, std::string>{
                {"501", "192.0.2.51"}, {"502", "502"}, {"503", "backup.example.com"}}));

  std::vector<ListedObject> of_79 = DataCenterServerObjects(server, "42", DataCenters(), "79");
  ASSERT_EQ(of_79.size(), 1u);
  EXPECT_EQ(of_79[0].data.Id(), "503");
  EXPECT_EQ(of_79[0].data.GetString("dc_id"), "79");
}

}  // namespace
}  // namespace tessaro
