/*
 * Drives the seven data center operations against a local TestServer and checks what they send,
 * log, accept, report and decode. Ops() reduces each operation to a call that yields a Status, and
 * the tests of accepted codes and error texts loop over that table. The other tests call the
 * client directly, because they need particular arguments or the decoded record. Replies are
 * queued with Reply before the calls that use them and are handed out in order, one for each call.
 */
#include "tessaro/api/data_center.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "tessaro/api/client.h"
#include "testing/test_server.h"

namespace tessaro {
namespace {

using Call = std::function<base::Status(const Client&)>;

// The seven operations, each with identifying argument "77" (site, data
// center or server), as calls that keep only the outcome.
struct Op {
  const char* name;
  Call call;
  // Names the set of codes the operation takes as success. Only the two deletes set it; the other
  // rows keep the default, code 0 alone.
  enum Codes { kZero, kZeroTwo, kZeroTwo9413 } codes = kZero;
};

// The order of the rows matters: ErrorTexts pairs them by index with its own table, so a new
// operation needs a row at the same place in both.
const std::vector<Op>& Ops() {
  // Three return shapes are brought down to one here: a Result gives its status(), the listing's
  // Answer its status member, and a delete is a Status already.
  static const std::vector<Op> kOps = {
      {"AddDataCenter",
       [](const Client& c) { return c.AddDataCenter("77", "n", "a", "false", "").status(); }},
      {"ListDataCenters", [](const Client& c) { return c.ListDataCenters("77").status; }},
      {"EditDataCenter",
       [](const Client& c) { return c.EditDataCenter("77", "n", "", "", "").status(); }},
      {"DeleteDataCenter", [](const Client& c) { return c.DeleteDataCenter("77"); },
       Op::kZeroTwo9413},
      {"AddDataCenterServer",
       [](const Client& c) { return c.AddDataCenterServer("77", "a", "false").status(); }},
      {"EditDataCenterServer",
       [](const Client& c) { return c.EditDataCenterServer("77", "a", "false", "true").status(); }},
      {"DeleteDataCenterServer", [](const Client& c) { return c.DeleteDataCenterServer("77"); },
       Op::kZeroTwo},
  };
  return kOps;
}

// Runs f and returns what it wrote to stderr. GoogleTest allows one stderr capture at a time, so f
// must not call this function again.
std::string Stderr(const std::function<void()>& f) {
  ::testing::internal::CaptureStderr();
  f();
  return ::testing::internal::GetCapturedStderr();
}

// Compares the complete request body, so a field too many, a missing one or a changed encoding
// fails the test, and then looks for both log lines.
TEST(DataCenterClientTest, PostsExactFormsAndLogs) {
  struct Case {
    Call call;
    std::string path;
    // The body without the credentials, which are the same for every case and are put in front
    // when comparing.
    std::string body;
    std::string info;
    // The debug line up to the answer; the loop appends the answer and the line end.
    std::string debug;
  };
  const std::string creds = "api_id=id1&api_key=key1&";
  const std::vector<Case> cases = {
      {[](const Client& c) {
         // The fields are expected in key order, not in the order the client lists them:
         // is_content comes first although it is the last argument. The space in "main dc" becomes
         // "+", and the empty is_content is still sent.
         return c.AddDataCenter("1234", "main dc", "1.2.3.4", "false", "").status();
       },
       "sites/dataCenters/add",
       "is_content=&is_standby=false&name=main+dc&server_address=1.2.3.4&site_id=1234",
       "[INFO] Adding Tessaro data center for siteID: 1234\n",
       "[DEBUG] Tessaro add data center JSON response: "},
      {[](const Client& c) { return c.ListDataCenters("1234").status; }, "sites/dataCenters/list",
       "site_id=1234", "[INFO] Getting Tessaro data centers (site_id: 1234)\n",
       "[DEBUG] Tessaro data centers JSON response: "},
      // EditDataCenter sends only the settings that are not empty.
      {[](const Client& c) { return c.EditDataCenter("77", "", "", "", "").status(); },
       "sites/dataCenters/edit", "dc_id=77", "[INFO] Editing Tessaro data center for dcID: 77\n",
       "[DEBUG] Tessaro edit data center JSON response: "},
      {[](const Client& c) { return c.EditDataCenter("77", "", "true", "", "").status(); },
       "sites/dataCenters/edit", "dc_id=77&is_standby=true",
       "[INFO] Editing Tessaro data center for dcID: 77\n",
       "[DEBUG] Tessaro edit data center JSON response: "},
      {[](const Client& c) {
         // With every setting given, key order again differs from argument order: is_enabled
         // stands before is_standby, and name, the first setting passed, comes last.
         return c.EditDataCenter("77", "dc 2", "false", "true", "true").status();
       },
       "sites/dataCenters/edit",
       "dc_id=77&is_content=true&is_enabled=true&is_standby=false&name=dc+2",
       "[INFO] Editing Tessaro data center for dcID: 77\n",
       "[DEBUG] Tessaro edit data center JSON response: "},
      {[](const Client& c) { return c.DeleteDataCenter("77"); }, "sites/dataCenters/delete",
       "dc_id=77", "[INFO] Deleting Tessaro data center id: 77\n",
       "[DEBUG] Tessaro delete data center JSON response: "},
      {[](const Client& c) { return c.AddDataCenterServer("77", "", "false").status(); },
       "sites/dataCenters/servers/add", "dc_id=77&is_standby=false&server_address=",
       "[INFO] Adding Tessaro data center server for dcID: 77\n",
       "[DEBUG] Tessaro add data center JSON response: "},
      {[](const Client& c) {
         return c.EditDataCenterServer("501", "a.example", "false", "true").status();
       },
       "sites/dataCenters/servers/edit",
       "is_enabled=true&is_standby=false&server_address=a.example&server_id=501",
       "[INFO] Editing Tessaro data center server for serverID: 501\n",
       "[DEBUG] Tessaro edit data center server JSON response: "},
      {[](const Client& c) { return c.DeleteDataCenterServer("501"); },
       "sites/dataCenters/servers/delete", "server_id=501",
       "[INFO] Deleting Tessaro data center server ID: 501\n",
       "[DEBUG] Tessaro delete data center server JSON response: "},
  };
  for (const Case& tc : cases) {
    // Three cases share the edit path, so the body is needed to tell which one failed.
    SCOPED_TRACE(tc.path + " " + tc.body);
    // A new server for each case keeps requests() down to the one request under test.
    testing::TestServer server;
    auto client = server.MakeClient();
    // The answer has neither an identifier nor "DCs", and every operation must still succeed:
    // those keys are optional.
    const std::string answer = R"({"res":0,"res_message":"OK"})";
    server.Reply(answer);
    std::string log = Stderr([&] { EXPECT_TRUE(tc.call(*client).ok()); });
    auto reqs = server.requests();
    // Has to stop the test when it fails, since the next lines read reqs[0].
    ASSERT_EQ(reqs.size(), 1u);
    EXPECT_EQ(reqs[0].method, "POST");
    EXPECT_EQ(reqs[0].path, "/api/prov/v1/" + tc.path);
    EXPECT_EQ(reqs[0].query, "");
    EXPECT_EQ(reqs[0].content_type, "application/x-www-form-urlencoded");
    EXPECT_EQ(reqs[0].body, creds + tc.body);
    EXPECT_NE(log.find(tc.info), std::string::npos) << log;
    EXPECT_NE(log.find(tc.debug + answer + "\n"), std::string::npos) << log;
    // The key travels in the request body but must not reach the log.
    EXPECT_EQ(log.find("key1"), std::string::npos) << log;
  }
}

// Runs 19 forms of "res" through all seven operations, 133 calls in all, to fix which values count
// as success.
TEST(DataCenterClientTest, AcceptedCodes) {
  struct Case {
    std::string res;  // the JSON text after "res": ("" leaves the key out)
    // The expected outcome for each of the three code sets, in the order of Op::Codes.
    bool zero, zero_two, zero_two_9413;
  };
  // A number loses its fraction before it is compared, so 0.5 and -0.5 count as 0 and 9413.0 as
  // 9413. A string must match exactly: "0" is accepted, while "00" and " 0" are not. A missing
  // key, null, a boolean, an object or an array matches no code.
  const std::vector<Case> cases = {
      {"0", true, true, true},          {R"("0")", true, true, true},
      {"0.5", true, true, true},        {"-0.5", true, true, true},
      {R"("00")", false, false, false}, {R"(" 0")", false, false, false},
      {"1", false, false, false},       {R"("1")", false, false, false},
      {"2", false, true, true},         {R"("2")", false, true, true},
      {"9413", false, false, true},     {R"("9413")", false, false, true},
      {"9413.0", false, false, true},   {"1e300", false, false, false},
      {"", false, false, false},        {"null", false, false, false},
      {"true", false, false, false},    {"{}", false, false, false},
      {"[0]", false, false, false},
  };
  testing::TestServer server;
  auto client = server.MakeClient();
  for (const Case& tc : cases) {
    const std::string answer = tc.res.empty() ? "{}" : R"({"res":)" + tc.res + "}";
    for (const Op& op : Ops()) {
      SCOPED_TRACE(std::string(op.name) + " " + answer);
      // Picks the column that belongs to this operation's code set.
      bool want = op.codes == Op::kZero      ? tc.zero
                  : op.codes == Op::kZeroTwo ? tc.zero_two
                                             : tc.zero_two_9413;
      server.Reply(answer);
      base::Status st = op.call(*client);
      EXPECT_EQ(st.ok(), want) << st.message();
      if (!want) {
        // A refusal ends with the raw answer. Edits and deletes add no response to a parse error,
        // so for them this also shows that odd values such as {} or [0] were decoded and then
        // refused by code.
        EXPECT_EQ(st.message().substr(st.message().size() - answer.size()), answer);
      }
    }
  }
}

// Provokes three failures in turn for each operation: no connection, an answer that is not JSON,
// and a code that none of them accepts. The members t, p and s hold the expected start of the
// message for each.
TEST(DataCenterClientTest, ErrorTexts) {
  struct Case {
    std::string t, p, s;
    bool p_with_response;
  };
  // In the order of Ops(); each text up to its last "%s".
  const std::vector<Case> cases = {
      {"Error from Tessaro service when adding data center for siteID 77: ",
       "Error parsing add data center JSON response for siteID 77: ",
       "Error from Tessaro service when adding data center for siteID 77: ", true},
      {"Error getting data centers for siteID 77: ",
       "Error parsing data centers list JSON response for siteID: 77 ",
       "Error from Tessaro service when getting data centers list (site_id: 77): ", true},
      {"Error editing data center  for dcID: 77: ",
       "Error parsing edit dta center JSON response for dcID 77: ",
       "Error from Tessaro service when editing data center for dcID 77: ", false},
      {"Error deleting data center (dc_id: 77): ",
       "Error parsing delete data center JSON response (dc_id: 77): ",
       "Error from Tessaro service when deleting data center (dc_id: 77): ", false},
      {"Error from Tessaro service when adding data center server for dcID 77: ",
       "Error parsing add data center server JSON response for dcID 77: ",
       "Error from Tessaro service when adding data center server for dcID 77: ", true},
      {"Error editing data center server for serverID: 77: ",
       "Error parsing edit data center server JSON response for serverID 77: ",
       "Error from Tessaro service when editing data center server for serverID 77: ", false},
      {"Error deleting data center server (server_id: 77): ",
       "Error parsing delete data center server JSON response (server_id: 77): ",
       "Error from Tessaro service when deleting data center server (server_id: 77): ", false},
  };
  // The two tables are read with one index, so a row missing from either must stop the test here.
  ASSERT_EQ(cases.size(), Ops().size());

  testing::TestServer server;
  auto client = server.MakeClient();
  // A port where nothing listens any more.
  std::shared_ptr<Client> unreachable;
  {
    testing::TestServer gone;
    // The client has to be made while the server still exists, because the server supplies it. The
    // server is gone at the end of this block, while the shared pointer keeps the client usable.
    unreachable = gone.MakeClient();
  }
  const std::string html = "<html>Bad Gateway</html>";
  // The expected cause comes from the decoder itself, so this test doesn't fix its wording. Any
  // record type would do, since parsing fails before a member is looked at: "<" is the first byte,
  // which gives "json: invalid character at offset 1".
  const std::string cause = DecodeRecord<DataCenterEditResponse>(html).error();
  const std::string refused = R"({"res":1,"res_message":"Unexpected error"})";

  for (size_t i = 0; i < cases.size(); ++i) {
    const Case& tc = cases[i];
    const Op& op = Ops()[i];
    SCOPED_TRACE(op.name);

    base::Status t = op.call(*unreachable);
    ASSERT_FALSE(t.ok());
    // rfind with position 0 tests for a prefix. What follows depends on the system, so the next
    // check only asks that there is something.
    EXPECT_EQ(t.message().rfind(tc.t, 0), 0u) << t.message();
    EXPECT_GT(t.message().size(), tc.t.size()) << "the transport failure names its cause";
    EXPECT_EQ(t.message().find("key1"), std::string::npos);

    // The 502 status does not replace the parse error: the message is still about the body, and
    // only rows with p_with_response quote it.
    server.Reply(html, 502);
    EXPECT_EQ(op.call(*client).message(),
              tc.p + cause + (tc.p_with_response ? "\nresponse: " + html : ""));

    server.Reply(refused);
    // Here the raw answer is the cause, with res_message left inside it and not extracted.
    EXPECT_EQ(op.call(*client).message(), tc.s + refused);
  }
}

TEST(DataCenterClientTest, AddReturnsIdentifiers) {
  testing::TestServer server;
  auto client = server.MakeClient();
  // The four replies are queued at once and serve the four calls below in this order.
  server.Reply(R"({"res":0,"datacenter_id":"77"})");
  server.Reply(R"({"res":"0"})");
  server.Reply(R"({"res":0,"server_id":"501","res_message":"OK"})");
  // The service gives identifiers as text; a number in their place is refused.
  server.Reply(R"({"res":0,"datacenter_id":77})");

  auto with_id = client->AddDataCenter("1", "n", "a", "false", "");
  ASSERT_TRUE(with_id.ok()) << with_id.error();
  EXPECT_EQ(with_id->DataCenterID, "77");
  auto without_id = client->AddDataCenter("1", "n", "a", "false", "");
  ASSERT_TRUE(without_id.ok()) << without_id.error();
  // A missing identifier is no error, so a caller that needs one must check for the empty string.
  EXPECT_EQ(without_id->DataCenterID, "");
  auto added_server = client->AddDataCenterServer("77", "a", "false");
  ASSERT_TRUE(added_server.ok()) << added_server.error();
  EXPECT_EQ(added_server->ServerID, "501");
  auto numeric = client->AddDataCenter("1", "n", "a", "false", "");
  // The code in this reply is 0, yet the call fails: the record has to decode before its code can
  // count.
  ASSERT_FALSE(numeric.ok());
  EXPECT_EQ(numeric.error().rfind("Error parsing add data center JSON response for siteID 1: ", 0),
            0u);
}

// Mixes complete entries with a null flag, missing keys and unknown keys at both levels, none of
// which may fail the listing.
TEST(DataCenterClientTest, ListDecodesEntries) {
  testing::TestServer server;
  auto client = server.MakeClient();
  server.Reply(R"({"res":0,"res_message":"OK","DCs":[
      {"id":"77","enabled":"true","name":"main","contentOnly":"false","isActive":"true",
       "servers":[{"id":"501","enabled":"true","address":"1.2.3.4","isStandby":"false"},
                  {"id":"502","enabled":null,"address":"b.example","isStandby":"true","x":1}]},
      {"id":"78","name":"empty","servers":[],"unknown":{"a":[1]}}]})");
  Answer<DataCenterListResponse> list = client->ListDataCenters("1234");
  ASSERT_TRUE(list.ok()) << list.status.message();
  ASSERT_TRUE(list.record);
  const auto& dcs = list.record->DCs;
  ASSERT_EQ(dcs.size(), 2u);
  EXPECT_EQ(dcs[0].ID, "77");
  EXPECT_EQ(dcs[0].Enabled, "true");
  EXPECT_EQ(dcs[0].Name, "main");
  EXPECT_EQ(dcs[0].ContentOnly, "false");
  EXPECT_EQ(dcs[0].IsActive, "true");
  ASSERT_EQ(dcs[0].Servers.size(), 2u);
  EXPECT_EQ(dcs[0].Servers[0].ID, "501");
  EXPECT_EQ(dcs[0].Servers[0].Address, "1.2.3.4");
  EXPECT_EQ(dcs[0].Servers[0].IsStandBy, "false");
  // The null flag reads as an empty string, the same as the missing one of the second data center
  // below.
  EXPECT_EQ(dcs[0].Servers[1].Enabled, "");
  EXPECT_EQ(dcs[0].Servers[1].IsStandBy, "true");
  EXPECT_EQ(dcs[1].ID, "78");
  EXPECT_TRUE(dcs[1].Servers.empty());
  EXPECT_EQ(dcs[1].Enabled, "");
}

// Contrasts the two ways a listing fails: a refused code keeps the decoded record, a decoding
// error leaves none.
TEST(DataCenterClientTest, ListKeepsRecordBesideServiceError) {
  testing::TestServer server;
  auto client = server.MakeClient();
  const std::string gone = R"({"res":9413,"res_message":"Unknown site","DCs":[]})";
  server.Reply(gone);
  Answer<DataCenterListResponse> list = client->ListDataCenters("1234");
  ASSERT_TRUE(list.record);
  EXPECT_EQ(CodeText(list.record->Res), "9413");
  EXPECT_EQ(list.status.message(),
            "Error from Tessaro service when getting data centers list (site_id: 1234): " + gone);

  // A flag given as a JSON boolean does not decode: no record, a parse error.
  const std::string boolean = R"({"res":0,"DCs":[{"id":"77","enabled":true}]})";
  server.Reply(boolean);
  list = client->ListDataCenters("1234");
  EXPECT_FALSE(list.record);
  const std::string prefix = "Error parsing data centers list JSON response for siteID: 1234 ";
  ASSERT_EQ(list.status.message().rfind(prefix, 0), 0u) << list.status.message();
  // 11 is the length of "\nresponse: ", so the substring starts right where the cause ends. The
  // cause itself is not compared.
  EXPECT_EQ(list.status.message().substr(list.status.message().size() - boolean.size() - 11),
            "\nresponse: " + boolean);
}

}  // namespace
}  // namespace tessaro
