/*
 * Drives the custom certificate calls of the API client against a local test server and checks
 * three things: the form each call posts, the status and record it hands back, and what reaches
 * stderr. Uploads() wraps add and edit behind one signature, so the upload tests can loop over
 * both. Stderr() collects the log output of a callback. Tests script the server's answer, make a
 * client from that server, call it, then read the recorded requests or the error text.
 */
#include "tessaro/api/certificate.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "base/secret.h"
#include "tessaro/api/client.h"
#include "testing/test_server.h"

namespace tessaro {
namespace {

using ::testing::EndsWith;
using ::testing::HasSubstr;
using ::testing::Not;
using ::testing::StartsWith;

// GoogleTest allows one stderr capture at a time, so calls to this must not be nested, and `f`
// must return normally for the capture to be closed.
std::string Stderr(const std::function<void()>& f) {
  ::testing::internal::CaptureStderr();
  f();
  return ::testing::internal::GetCapturedStderr();
}

using Upload = std::function<base::Status(const Client&, const std::string&, const std::string&,
                                          const std::string&)>;

// Both adapters wrap plain strings in Secret and reduce the result to its status. Add stands
// before edit, and SecretsNeverLoggedNorInErrors relies on that order when it picks out the last
// two texts.
const std::vector<std::pair<const char*, Upload>>& Uploads() {
  static const std::vector<std::pair<const char*, Upload>> kUploads = {
      {"AddCertificate",
       [](const Client& c, const std::string& cert, const std::string& key,
          const std::string& pass) {
         // The site is fixed at "7", which is why the expected forms and error texts of the upload
         // tests name site 7.
         return c.AddCertificate("7", base::Secret(cert), base::Secret(key), base::Secret(pass))
             .status();
       }},
      {"EditCertificate",
       [](const Client& c, const std::string& cert, const std::string& key,
          const std::string& pass) {
         return c.EditCertificate("7", base::Secret(cert), base::Secret(key), base::Secret(pass))
             .status();
       }},
  };
  return kUploads;
}

// Certificate and private key: trimmed of Unicode white space at both ends,
// then standard Base64 with padding; the passphrase as given. The key and the
// passphrase are sent only when not empty.
TEST(CertificateClientTest, EncodesUploadedMaterial) {
  struct Case {
    std::string cert, key, pass;
    std::string fields;  // the form after api_id and api_key
  };
  // The form lists its fields in alphabetical order. "CERT" encodes to Q0VSVA==, and each "=" of
  // the padding then becomes %3D. The bytes fb ff encode to "+/8=", sent as %2B%2F8%3D. A
  // passphrase is neither trimmed nor Base64 encoded, so " p w " goes out as "+p+w+".
  const std::vector<Case> cases = {
      {"  CERT\n", "", "", "certificate=Q0VSVA%3D%3D&site_id=7"},
      {"CERT", "", "", "certificate=Q0VSVA%3D%3D&site_id=7"},
      {"", "", "", "certificate=&site_id=7"},
      // U+00A0, U+0085, U+3000 and tab are white space too; inner blanks stay.
      {"\u00a0\u0085A B\u3000\t", "\tKEY\r\n", " p w ",
       "certificate=QSBC&passphrase=+p+w+&private_key=S0VZ&site_id=7"},
      // A key of blanks only is sent, empty; "+" and "/" of the alphabet.
      {"\xfb\xff", "   ", "", "certificate=%2B%2F8%3D&private_key=&site_id=7"},
      {"-----BEGIN CERTIFICATE-----\nMIIB\n-----END CERTIFICATE-----\n", "", "pw",
       "certificate=LS0tLS1CRUdJTiBDRVJUSUZJQ0FURS0tLS0tCk1JSUIKLS0tLS1FTkQgQ0VSVElGSUNBVEUtLS0t"
       "LQ%3D%3D&passphrase=pw&site_id=7"},
  };
  // Add and edit are expected to post the same form to the same path, so one table serves both.
  for (const auto& [name, upload] : Uploads()) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(name) + " " + c.fields);
      // A new server for each case keeps the request count at one and index 0 the upload under
      // test.
      testing::TestServer server;
      auto client = server.MakeClient();
      ASSERT_TRUE(upload(*client, c.cert, c.key, c.pass).ok());
      std::vector<testing::Recorded> reqs = server.requests();
      ASSERT_EQ(reqs.size(), 1u);
      EXPECT_EQ(reqs[0].path, "/api/prov/v1/sites/customCertificate/upload");
      // Comparing the whole body also proves which fields are left out: with an empty key and
      // passphrase, neither name may appear.
      EXPECT_EQ(reqs[0].body, "api_id=id1&api_key=key1&" + c.fields);
    }
  }
}

// The id "5%d" holds a printf directive. It must come out unchanged in the log, which shows that
// it is never taken as a format string, and as "5%25d" in the form. No answer is scripted here;
// the server's default is {"res":0}, as the log lines show.
TEST(CertificateClientTest, StatusAndRemovalForms) {
  testing::TestServer server;
  auto client = server.MakeClient();
  std::string log = Stderr([&] {
    EXPECT_TRUE(client->ListCertificates("7").ok());
    EXPECT_TRUE(client->DeleteCertificate("5%d").ok());
  });
  std::vector<testing::Recorded> reqs = server.requests();
  // Must hold before the two requests are indexed; they are recorded in call order, list first.
  ASSERT_EQ(reqs.size(), 2u);
  EXPECT_EQ(reqs[0].path, "/api/prov/v1/sites/status");
  EXPECT_EQ(reqs[0].body, "api_id=id1&api_key=key1&site_id=7");
  EXPECT_EQ(reqs[1].path, "/api/prov/v1/sites/customCertificate/remove");
  EXPECT_EQ(reqs[1].body, "api_id=id1&api_key=key1&site_id=5%25d");
  EXPECT_THAT(log, HasSubstr("[INFO] Getting Tessaro site custom certificates (site_id: 7)\n"));
  EXPECT_THAT(log, HasSubstr("[DEBUG] Tessaro list certificate (site status) JSON response: "
                             "{\"res\":0}\n"));
  EXPECT_THAT(log, HasSubstr("[INFO] Deleting Tessaro custom certificate for site_id: 5%d\n"));
  EXPECT_THAT(log, HasSubstr("[DEBUG] Tessaro delete custom certificate JSON response for "
                             "site_id 5%d: {\"res\":0}\n"));
}

// Runs each operation against scripted answers and checks where success ends and which text a
// failure gives. Add, edit and list need a numeric `res`, while delete takes 0 as a number or as
// text.
TEST(CertificateClientTest, SuccessTestsAndErrorTexts) {
  using Call = std::function<base::Status(const Client&)>;
  // A default Secret stands for a key and a passphrase that were not given.
  const base::Secret none;
  // The lambda holds `none` by reference, which is fine because both live until the test ends.
  const Call add = [&](const Client& c) {
    return c.AddCertificate("7", base::Secret("C"), none, none).status();
  };
  const Call edit = [&](const Client& c) {
    return c.EditCertificate("7", base::Secret("C"), none, none).status();
  };
  // List and delete return an Answer, whose status is a data member; add and edit return a Result
  // and need status().
  const Call list = [](const Client& c) { return c.ListCertificates("7").status; };
  const Call del = [](const Client& c) { return c.DeleteCertificate("7").status; };
  struct Case {
    const char* name;
    Call call;
    std::string answer;
    std::string prefix;  // "" means success
    std::string suffix;
  };
  // With "{}" the field `Res` keeps its initial 0, so an add without `res` succeeds. The text "0"
  // fails to parse into the int64_t of add, yet passes for delete, whose `Res` is Dynamic. An
  // empty suffix matches any ending, so those rows check the prefix alone.
  const std::vector<Case> cases = {
      {"add without res", add, "{}", "", ""},
      {"add res text", add, R"({"res":"0"})",
       "Error parsing add custom certificate JSON response for site_id 7: ",
       "\nresponse: {\"res\":\"0\"}"},
      {"add res 1", add, R"({"res":1})",
       "Error from Tessaro service when adding custom certificate for site_id 7: {\"res\":1}", ""},
      {"edit not json", edit, "<html>",
       "Error parsing edit custom certificarte JSON response for site_id: 7: ", ")"},
      {"edit res 3", edit, R"({"res":3,"res_message":"bad"})",
       "Error from Tessaro service when editing custom certificarte for site_id 7: "
       "{\"res\":3,\"res_message\":\"bad\"}",
       ""},
      {"list ok", list, R"({"res":0,"site_id":7,"ssl":{}})", "", ""},
      {"list res text", list, R"({"res":"9413"})",
       "Error parsing certificates list JSON response for site_id: 7 ",
       "\nresponse: {\"res\":\"9413\"}"},
      {"delete res text 0", del, R"({"res":"0"})", "", ""},
      {"delete res 0", del, R"({"res":0})", "", ""},
      {"delete res 1", del, R"({"res":1})",
       "Error from Tessaro service when deleting custom certificate for site_id 7 {\"res\":1}", ""},
      {"delete not json", del, "oops", "Error deleting custom certificate for site_id: 7 ", ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    testing::TestServer server;
    server.Reply(c.answer);
    // The temporary client lives to the end of this statement, and the status is kept by value.
    base::Status st = c.call(*server.MakeClient());
    if (c.prefix.empty()) {
      EXPECT_TRUE(st.ok()) << st.message();
      continue;
    }
    EXPECT_THAT(st.message(), StartsWith(c.prefix));
    EXPECT_THAT(st.message(), EndsWith(c.suffix));
    // When the answer is not JSON, edit and delete must keep its raw text out of the error. The
    // strings compared here have to match the case names in the table, or the check is skipped.
    if (std::string(c.name) == "edit not json" || std::string(c.name) == "delete not json") {
      EXPECT_THAT(st.message(), Not(HasSubstr(c.answer)));
    }
  }
}

TEST(CertificateClientTest, ListReturnsRecordBesideServiceError) {
  testing::TestServer server;
  server.Reply(R"({"res":9413,"res_message":"Site not found"})");
  Answer<CertificateListResponse> a = server.MakeClient()->ListCertificates("7");
  // Stops the test before the record is dereferenced; a nonzero `res` gives a failed status and a
  // record at once.
  ASSERT_TRUE(a.record.has_value());
  EXPECT_EQ(a.record->Res, 9413);
  EXPECT_EQ(a.status.message(),
            "Error from Tessaro service when getting custom certificates list for site_id 7: "
            "{\"res\":9413,\"res_message\":\"Site not found\"}");
}

// A removal that fails keeps its record: a gone site is told by its `res`.
TEST(CertificateClientTest, DeleteReturnsRecordBesideServiceError) {
  testing::TestServer server;
  server.Reply(R"({"res":9413,"res_message":"Unknown/unauthorized site_id"})");
  Answer<CertificateDeleteResponse> a = server.MakeClient()->DeleteCertificate("7");
  ASSERT_TRUE(a.record.has_value());
  // `Res` is Dynamic here, so it is compared through its text form: the number 9413 reads as
  // "9413".
  EXPECT_EQ(CodeText(a.record->Res), "9413");
  EXPECT_EQ(a.status.message(),
            "Error from Tessaro service when deleting custom certificate for site_id 7 "
            "{\"res\":9413,\"res_message\":\"Unknown/unauthorized site_id\"}");
}

// The client remembers the sites that an add uploaded to with a success
// answer, by their text; a failed add and an edit leave nothing behind.
TEST(CertificateClientTest, RemembersSuccessfulAdds) {
  const base::Secret cert("C"), none;
  testing::TestServer server;
  // Site 9 is refused and other sites succeed. Both answers carry HTTP 200, so the refusal rests
  // on `res` alone.
  server.Fallback([](const testing::Recorded& r) {
    bool refused = r.body.find("site_id=9") != std::string::npos;
    return testing::Scripted{200, refused ? R"({"res":1})" : R"({"res":0})"};
  });
  auto client = server.MakeClient();
  EXPECT_TRUE(client->AddCertificate("7", cert, none, none).ok());
  EXPECT_FALSE(client->AddCertificate("9", cert, none, none).ok());
  EXPECT_TRUE(client->EditCertificate("8", cert, none, none).ok());
  EXPECT_TRUE(client->AddedCertificate("7"));
  // "9" was refused, "8" was edited but not added, "07" is the same number as "7" but a different
  // text, and "" was never used.
  for (const char* site : {"9", "8", "07", ""}) {
    EXPECT_FALSE(client->AddedCertificate(site)) << site;
  }
  EXPECT_FALSE(server.MakeClient()->AddedCertificate("7"));  // per client
}

// Whatever happens, the certificate, the key and the passphrase (and their
// encodings) stay out of every log line and error text.
TEST(CertificateClientTest, SecretsNeverLoggedNorInErrors) {
  const std::string cert = "CERTSECRET", key = "KEYSECRET", pass = "PASSSECRET";
  // The values have no blanks at their ends, so trimming leaves them alone and these encodings are
  // the ones the client computes.
  const std::vector<std::string> needles = {cert, key, pass, Base64(cert), Base64(key)};
  std::vector<std::string> texts;
  std::string log = Stderr([&] {
    // One answer for each outcome: success, a service error, a `res` of the wrong type, and a body
    // that is not JSON.
    for (const char* answer : {"{}", R"({"res":1})", R"({"res":"x"})", "<html>"}) {
      testing::TestServer server;
      server.Fallback([&](const testing::Recorded&) { return testing::Scripted{200, answer}; });
      for (const auto& [name, upload] : Uploads()) {
        texts.push_back(upload(*server.MakeClient(), cert, key, pass).message());
      }
    }
    // The config outlives its server, which is destroyed at the end of the inner block. Uploads
    // made with it get no answer and take the transport error path.
    Config closed;
    {
      testing::TestServer gone;
      closed = gone.MakeConfig();
    }
    for (const auto& [name, upload] : Uploads()) {
      texts.push_back(upload(*NewClient(closed), cert, key, pass).message());
    }
  });
  // Four answers times two uploads give eight texts, then the closed server adds two: index 8 is
  // the add and index 9 the edit.
  EXPECT_THAT(texts[texts.size() - 2],
              StartsWith("Error from Tessaro service when adding custom certificate for site_id "
                         "7: Post "));
  EXPECT_THAT(texts.back(), StartsWith("Error editing custom certificate for site_id: 7: Post "));
  for (const std::string& needle : needles) {
    EXPECT_THAT(log, Not(HasSubstr(needle)));
    for (const std::string& t : texts) EXPECT_THAT(t, Not(HasSubstr(needle)));
  }
  // These lines must be present, which proves that the log was really captured and the absence
  // checks above had something to search.
  EXPECT_THAT(log, HasSubstr("[INFO] Adding custom certificate for site_id: 7\n"));
  EXPECT_THAT(log, HasSubstr("[INFO] Editing custom certificate for Tessaro site_id: 7\n"));
  EXPECT_THAT(log, HasSubstr("[DEBUG] Tessaro add custom certificate JSON response: {}\n"));
  EXPECT_THAT(log, HasSubstr("[DEBUG] Tessaro edit custom certificate JSON response: {}\n"));
}

// With no server listening, the status carries the transport error, starting at "Post ", after the
// operation's own prefix.
TEST(CertificateClientTest, TransportFailures) {
  Config closed;
  {
    testing::TestServer gone;
    closed = gone.MakeConfig();
  }
  auto client = NewClient(closed);
  EXPECT_THAT(client->ListCertificates("7").status.message(),
              StartsWith("Error getting custom certificates for site_id 7: Post "));
  // Without an answer there is nothing to parse, so the record stays empty, unlike after a service
  // error.
  EXPECT_FALSE(client->ListCertificates("7").record.has_value());
  EXPECT_THAT(client->DeleteCertificate("7").status.message(),
              StartsWith("Error deleting custom certificate for site_id: 7 Post "));
}

}  // namespace
}  // namespace tessaro
