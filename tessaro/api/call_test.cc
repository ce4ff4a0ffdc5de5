/*
 * Checks the shared call pattern against a test server, then the record decoder and CodeText on
 * plain JSON text. The first tests go through the Call helper, which runs CallV1 with one fixed
 * operation, and compare what the server recorded and the exact status text. The decoder table
 * pairs each input with its full error text or with a check on the decoded record. The small
 * record types at the top exist for these tests, and the TESSARO_RECORD lines bind their members
 * to JSON keys.
 */
#include "tessaro/api/call.h"
#include "tessaro/api/site.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "tessaro/api/client.h"
#include "tessaro/api/record.h"
#include "testing/test_server.h"

namespace tessaro {

// Records of the three success-test variants, and one that exercises every
// member type of the decoder.
struct CallTestA {
  // Variant A. The initial 0 is also the accepted code, so "{}" and "null" pass.
  int64_t Res = 0;
};
struct CallTestB {
  // Variant B. A missing "res" leaves this empty, which is not "0", so "{}" is a service error
  // here although it passes in variant A.
  std::string Res;
};
struct CallTestC {
  // Variant C. Takes any JSON type without a parse error; CodeText decides afterwards whether the
  // value has a code to compare.
  Dynamic Res;
};
TESSARO_RECORD(CallTestA, Field("res", &CallTestA::Res));
TESSARO_RECORD(CallTestB, Field("res", &CallTestB::Res));
TESSARO_RECORD(CallTestC, Field("res", &CallTestC::Res));

// Nested record, used both as a single member and as a list element, so that error paths such as
// "ins[1].n" can be checked.
struct DecodeTestInner {
  int64_t N = 0;
  std::string S;
};
struct DecodeTestRec {
  int64_t I = 0;
  double F = 0;
  bool B = false;
  std::string S;
  std::vector<std::string> L;
  DecodeTestInner In;
  std::vector<DecodeTestInner> Ins;
  Dynamic D;
  std::vector<Dynamic> Any;
  std::string Lower;  // "val"
  std::string Upper;  // "VAL"
};
TESSARO_RECORD(DecodeTestInner, Field("n", &DecodeTestInner::N), Field("s", &DecodeTestInner::S));
// The order of "val" and "VAL" matters: a key such as "Val" equals neither exactly and goes to the
// first one that matches without regard to case, which is Lower.
TESSARO_RECORD(DecodeTestRec, Field("i", &DecodeTestRec::I), Field("f", &DecodeTestRec::F),
               Field("b", &DecodeTestRec::B), Field("s", &DecodeTestRec::S),
               Field("l", &DecodeTestRec::L), Field("in", &DecodeTestRec::In),
               Field("ins", &DecodeTestRec::Ins), Field("d", &DecodeTestRec::D),
               Field("any", &DecodeTestRec::Any), Field("val", &DecodeTestRec::Lower),
               Field("VAL", &DecodeTestRec::Upper));

namespace {

using testing::TestServer;

// The id "x1" fills the first "%s" of each format and the last one is left empty, so a text ends
// just where the cause or the answer is appended.
const ErrorTexts kTexts = Texts("Error doing op %s: %s", "Error parsing op %s: %s",
                                "Error from Tessaro service when doing op %s: %s", "x1");
// Written out by hand and not taken from kTexts, so the tests also check what Texts produces.
const std::string kS = "Error from Tessaro service when doing op x1: ";
const std::string kP = "Error parsing op x1: ";

template <class Rec>
Answer<Rec> Call(const Client& c, std::vector<std::string> accepted = {"0"},
                 const ErrorTexts& texts = kTexts, Form fields = {}) {
  // The row lives on the stack, which is enough because CallV1 has finished with it when it
  // returns.
  V1Operation op{"test/op", "[DEBUG] Tessaro test JSON response: %s\n", std::move(accepted)};
  return CallV1<Rec>(c, op, texts, std::move(fields));
}

TEST(CallV1Test, FormOnTheWire) {
  TestServer server;
  // The space, "&" and "=" in the credentials would break the form if they were sent unescaped.
  auto client = server.MakeClient("my id", "k&ey=1");
  ::testing::internal::CaptureStderr();
  // The fields are given out of order, and include an empty value and one with "&" and "=" in it.
  Answer<CallTestA> a =
      Call<CallTestA>(*client, {"0"}, kTexts, {{"zeta", "a b"}, {"empty", ""}, {"amp", "x&y=z"}});
  std::string log = ::testing::internal::GetCapturedStderr();
  ASSERT_TRUE(a.ok()) << a.status.message();
  // Stops here unless exactly one request arrived, because the next line indexes the list.
  ASSERT_EQ(server.requests().size(), 1u);
  testing::Recorded r = server.requests()[0];
  EXPECT_EQ(r.method, "POST");
  EXPECT_EQ(r.path, "/api/prov/v1/test/op");
  EXPECT_EQ(r.query, "");
  EXPECT_EQ(r.content_type, "application/x-www-form-urlencoded");
  // Fields arrive sorted by key, with the credentials sorted in among them. A space becomes "+",
  // and the empty field is still sent with its "=".
  EXPECT_EQ(r.body, "amp=x%26y%3Dz&api_id=my+id&api_key=k%26ey%3D1&empty=&zeta=a+b");
  EXPECT_NE(log.find("[DEBUG] Tessaro test JSON response: {\"res\":0}\n"), std::string::npos);
  // The API key must not reach the log, neither as it was given nor in its form encoding.
  EXPECT_EQ(log.find("k&ey"), std::string::npos);
  EXPECT_EQ(log.find("k%26ey"), std::string::npos);
}

// Each variant's test on `res` and the error shape that follows from it.
TEST(CallV1Test, SuccessVariantsAndErrorShapes) {
  // The accepted list is used by the variant C rows only; A and B have their code fixed in the
  // overloads of Passes. Offsets in the expected texts count from 1: in "{\"res\":0} x" the object
  // takes 9 bytes, the space is the tenth and the "x" is at offset 11.
  struct Case {
    char variant;
    std::string answer;
    std::vector<std::string> accepted;
    std::string want;  // "ok" or the whole error text
    int status = 200;
  } cases[] = {
      {'A', "{\"res\":0}", {}, "ok"},
      {'A', "{}", {}, "ok"},
      {'A', "null", {}, "ok"},
      {'A', "{\"res\":0,\"res_message\":\"x\"}", {}, "ok", 500},  // status not looked at
      {'A', "{\"res\":1}", {}, kS + "{\"res\":1}"},
      {'A',
       "{\"res\":\"0\"}",
       {},
       kP + "json: cannot unmarshal string into field res of type int64"},
      {'A', "", {}, kP + "unexpected end of JSON input"},
      {'A', "{\"res\":0} x", {}, kP + "json: invalid character after top-level value at offset 11"},
      {'A', "<html>Bad Gateway</html>", {}, kP + "json: invalid character at offset 1", 502},
      {'B', "{\"res\":\"0\"}", {}, "ok"},
      {'B', "{}", {}, kS + "{}"},
      {'B', "{\"res\":\"1\"}", {}, kS + "{\"res\":\"1\"}"},
      {'B', "{\"res\":0}", {}, kP + "json: cannot unmarshal number into field res of type string"},
      {'C', "{\"res\":0}", {"0"}, "ok"},
      {'C', "{\"res\":\"0\"}", {"0"}, "ok"},
      {'C', "{\"res\":0.9}", {"0"}, "ok"},
      {'C', "{\"res\":-0.5}", {"0"}, "ok"},
      {'C', "{}", {"0"}, kS + "{}"},
      {'C', "{\"res\":null}", {"0"}, kS + "{\"res\":null}"},
      {'C', "{\"res\":false}", {"0"}, kS + "{\"res\":false}"},
      {'C', "{\"res\":[0]}", {"0"}, kS + "{\"res\":[0]}"},
      {'C', "{\"res\":\"9413\"}", {"0"}, kS + "{\"res\":\"9413\"}"},
      {'C', "{\"res\":9413.0}", {"0"}, kS + "{\"res\":9413.0}"},
      {'C', "{\"res\":\" 0\"}", {"0"}, kS + "{\"res\":\" 0\"}"},
      {'C', "{\"res\":2.5}", {"0", "2"}, "ok"},
      {'C', "{\"res\":\"2\"}", {"0", "2"}, "ok"},
      {'C', "{\"res\":3}", {"0", "2"}, kS + "{\"res\":3}"},
  };
  TestServer server;
  auto client = server.MakeClient();
  for (const Case& c : cases) {
    // Sets the answer for this row before the call, since the server and client are shared by the
    // whole table.
    server.Reply(c.answer, c.status);
    base::Status st;
    bool has_record = false;
    if (c.variant == 'A') {
      auto a = Call<CallTestA>(*client);
      // The three answers have different types, so only the status and the presence of a record
      // are kept for the common checks below.
      st = a.status, has_record = a.record.has_value();
    } else if (c.variant == 'B') {
      auto a = Call<CallTestB>(*client);
      st = a.status, has_record = a.record.has_value();
    } else {
      auto a = Call<CallTestC>(*client, c.accepted);
      st = a.status, has_record = a.record.has_value();
    }
    EXPECT_EQ(st.ok() ? "ok" : st.message(), c.want) << c.variant << " " << c.answer;
    // The record comes back on success and beside a service error only.
    EXPECT_EQ(has_record, st.ok() || c.want.rfind(kS, 0) == 0) << c.answer;
  }
}

TEST(CallV1Test, ErrorSubForms) {
  TestServer server;
  auto client = server.MakeClient();

  ErrorTexts plus = kTexts;
  // The answer is appended after the decoder's text, on a line of its own.
  plus.p_with_response = true;
  server.Reply("oops");
  EXPECT_EQ(Call<CallTestA>(*client, {"0"}, plus).status.message(),
            kP + "json: invalid character at offset 1\nresponse: oops");

  ErrorTexts bare = kTexts;
  // Without the cause the text is used as it stands, so it must not end in ": " as the one from
  // kTexts does.
  bare.p = "Error parsing op x1";
  bare.p_names_cause = false;
  server.Reply("{\"res\":\"0\"}");
  EXPECT_EQ(Call<CallTestA>(*client, {"0"}, bare).status.message(), "Error parsing op x1");

  // Nothing listens on this port, so the connection fails and gives a transport error without any
  // answer.
  int port = testing::UnusedLoopbackPort();
  std::string base = "http://127.0.0.1:" + std::to_string(port);
  auto unreachable = NewClient(
      Config{base::Secret("id1"), base::Secret("key1"), base + "/api/prov/v1", base + "/v2"});
  std::string t = Call<CallTestA>(*unreachable).status.message();
  std::string want_t = "Error doing op x1: Post \"" + base + "/api/prov/v1/test/op\": ";
  // Only the start is compared, because the rest is the system's own wording. The size check below
  // makes sure that some cause follows.
  EXPECT_EQ(t.rfind(want_t, 0), 0u) << t;
  EXPECT_GT(t.size(), want_t.size());

  ErrorTexts no_cause = kTexts;
  // With t_names_cause off the message has no variable part and can be compared whole.
  no_cause.t = "Error doing op x1";
  no_cause.t_names_cause = false;
  EXPECT_EQ(Call<CallTestA>(*unreachable, {"0"}, no_cause).status.message(), "Error doing op x1");
}

TEST(DecodeRecordTest, Rules) {
  using Check = std::function<void(const DecodeTestRec&)>;
  // Rows with an error leave check at its default, which does nothing. The errors name the JSON
  // type and the member's path but not the value, which the "SECRET1" row would reveal.
  struct Case {
    std::string text;
    std::string error;  // "" when decoding succeeds
    Check check = [](const DecodeTestRec&) {};
  } cases[] = {
      {"{\"i\":-9223372036854775808,\"f\":1,\"b\":true,\"s\":\"x\",\"l\":[\"a\",null],"
       "\"in\":{\"n\":9223372036854775807},\"ins\":[{\"s\":\"q\"},null],\"d\":{\"k\":[1]},"
       "\"any\":[1,\"a\",null]}",
       "",
       [](const DecodeTestRec& r) {
         // Both ends of the int64 range have to decode exactly; a detour through a double would
         // lose the largest value.
         EXPECT_EQ(r.I, INT64_MIN);
         EXPECT_EQ(r.F, 1.0);
         EXPECT_TRUE(r.B);
         // A null list element is kept as an empty string and not dropped, so the positions stay
         // the same.
         EXPECT_EQ(r.L, (std::vector<std::string>{"a", ""}));
         EXPECT_EQ(r.In.N, INT64_MAX);
         // The null element counts as a record with its initial values. The size is asserted first
         // because the next line indexes the list.
         ASSERT_EQ(r.Ins.size(), 2u);
         EXPECT_EQ(r.Ins[0].S, "q");
         EXPECT_EQ(r.D.dump(), "{\"k\":[1]}");
         EXPECT_EQ(r.Any.size(), 3u);
       }},
      // Keys: exact match first, else ignoring case; unknown keys ignored.
      {"{\"S\":\"x\",\"IN\":{\"N\":3},\"unknown\":[{}]}", "",
       [](const DecodeTestRec& r) {
         EXPECT_EQ(r.S, "x");
         // Ignoring case applies inside nested records as well: "N" fills the member bound to "n".
         EXPECT_EQ(r.In.N, 3);
       }},
      {"{\"VAL\":\"u\",\"val\":\"l\"}", "",
       [](const DecodeTestRec& r) {
         // Each key has an exact match here, so the order in which they arrive does not mix them
         // up.
         EXPECT_EQ(r.Upper, "u");
         EXPECT_EQ(r.Lower, "l");
       }},
      {"{\"Val\":\"l\"}", "", [](const DecodeTestRec& r) { EXPECT_EQ(r.Lower, "l"); }},
      {"{\"s\":\"a\",\"S\":\"b\"}", "", [](const DecodeTestRec& r) { EXPECT_EQ(r.S, "b"); }},
      // Missing keys and nulls leave zero values.
      {"{\"i\":null,\"s\":null,\"l\":null,\"in\":null,\"d\":null}", "",
       [](const DecodeTestRec& r) {
         EXPECT_EQ(r.I, 0);
         EXPECT_TRUE(r.L.empty());
         // An explicit null and a missing key look the same in a Dynamic.
         EXPECT_TRUE(r.D.is_null());
       }},
      {" null ", "", [](const DecodeTestRec& r) { EXPECT_TRUE(r.D.is_null()); }},
      // A later key that matches the same member wins, null included.
      {"{\"D\":1,\"l\":[\"a\"],\"d\":null,\"L\":null,\"I\":5,\"i\":null}", "",
       [](const DecodeTestRec& r) {
         EXPECT_TRUE(r.D.is_null());
         EXPECT_TRUE(r.L.empty());
         // A null clears a Dynamic or a list that an earlier key filled, but leaves a number
         // alone, so the 5 from "I" survives the later "i":null.
         EXPECT_EQ(r.I, 5);
       }},
      {"{\"f\":-2.5e3}", "", [](const DecodeTestRec& r) { EXPECT_EQ(r.F, -2500.0); }},
      {"{\"s\":\"caf\xe9\"}", "",
       [](const DecodeTestRec& r) { EXPECT_EQ(r.S, "caf\xef\xbf\xbd"); }},
      // Wrong JSON types.
      {"{\"i\":1.5}", "json: cannot unmarshal number into field i of type int64"},
      {"{\"i\":1.0}", "json: cannot unmarshal number into field i of type int64"},
      {"{\"i\":1e2}", "json: cannot unmarshal number into field i of type int64"},
      {"{\"i\":9223372036854775808}", "json: cannot unmarshal number into field i of type int64"},
      {"{\"i\":\"SECRET1\"}", "json: cannot unmarshal string into field i of type int64"},
      {"{\"i\":true}", "json: cannot unmarshal bool into field i of type int64"},
      {"{\"f\":\"1\"}", "json: cannot unmarshal string into field f of type float64"},
      {"{\"b\":1}", "json: cannot unmarshal number into field b of type bool"},
      {"{\"b\":\"true\"}", "json: cannot unmarshal string into field b of type bool"},
      {"{\"s\":1}", "json: cannot unmarshal number into field s of type string"},
      {"{\"l\":\"a\"}", "json: cannot unmarshal string into field l of type array"},
      {"{\"l\":[\"a\",1]}", "json: cannot unmarshal number into field l[1] of type string"},
      {"{\"in\":[]}", "json: cannot unmarshal array into field in of type object"},
      {"{\"ins\":[{},{\"n\":\"1\"}]}",
       "json: cannot unmarshal string into field ins[1].n of type int64"},
      {"[1]", "json: cannot unmarshal array into value of type object"},
      {"\"text\"", "json: cannot unmarshal string into value of type object"},
      // Not one JSON value.
      {"", "unexpected end of JSON input"},
      {" \n", "unexpected end of JSON input"},
      {"{\"i\":", "unexpected end of JSON input"},
      {"{\"s\":\"ab", "unexpected end of JSON input"},
      {"{\"b\":tru", "unexpected end of JSON input"},
      {"{} {}", "json: invalid character after top-level value at offset 4"},
      {"{\"i\":1e400}", "json: number out of range"},
      {"{'i':1}", "json: invalid character at offset 2"},
  };
  for (const Case& c : cases) {
    base::Result<DecodeTestRec> r = DecodeRecord<DecodeTestRec>(c.text);
    EXPECT_EQ(r.ok() ? "" : r.error(), c.error) << c.text;
    // The record is only there to look at when decoding succeeded.
    if (r.ok()) c.check(*r);
  }
}

TEST(CodeTextTest, Codes) {
  // Here nullopt means that the value has no code, which differs from the empty string: "\"\""
  // gives an empty code. Fractions are cut toward zero, so -7.9 gives "-7" and -0.5 gives "0"
  // without a sign. Strings keep their spaces.
  struct Case {
    std::string json;
    std::optional<std::string> want;
  } cases[] = {
      {"0", "0"},
      {"0.9", "0"},
      {"-0.5", "0"},
      {"-7.9", "-7"},
      {"9413.0", "9413"},
      {"\"9413\"", "9413"},
      {"\" 0 \"", " 0 "},
      {"\"\"", ""},
      {"9223372036854775807", "9223372036854775807"},
      {"-9223372036854775808", "-9223372036854775808"},
      {"9223372036854775808", std::nullopt},
      {"1e19", std::nullopt},
      {"-1e19", std::nullopt},
      {"null", std::nullopt},
      {"true", std::nullopt},
      {"{}", std::nullopt},
      {"[0]", std::nullopt},
  };
  // 9223372036854775808 parses as an unsigned number and 1e19 as a float, so the rows cover both
  // range checks in CodeText.
  for (const Case& c : cases) EXPECT_EQ(CodeText(Json::parse(c.json)), c.want) << c.json;
  EXPECT_EQ(CodeText(Dynamic()), std::nullopt);  // "res" missing
}

// A dynamic member nested far deeper than any answer is refused instead of
// exhausting the stack when it is copied.
TEST(DecodeRecordTest, DeepNestingIsAParseError) {
  // The list of warnings holds 30000 nested lists, all properly closed, so depth is the only
  // reason to refuse this text.
  base::Result<SiteStatusResponse> r = DecodeRecord<SiteStatusResponse>(
      "{\"warnings\":[" + std::string(30000, '[') + std::string(30000, ']') + "]}");
  // Asserted first, since the error text can be compared only when decoding has failed.
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error(), "json: exceeded max depth");
}

}  // namespace
}  // namespace tessaro
