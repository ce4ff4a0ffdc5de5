/*
 * Checks DecodeRecord by turning its outcome into one line of text and comparing that line with
 * the expected one. Decoded calls DecodeRecord and passes a good record to the Describe overloads,
 * which walk the fields registered through TESSARO_RECORD and call one another for nested values,
 * while a failure becomes its error text. The first test runs a table of small inputs through this
 * path, covering values, key matching, number limits and error messages. The second decodes one
 * long site answer into two record types and checks chosen members directly.
 */
#include "tessaro/api/record.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tessaro/api/site.h"

namespace tessaro {

// The nested record. RecordTestRec holds it both singly and in a vector, so the tests reach
// objects below the top level and inside arrays.
struct RecordTestInner {
  int64_t N = 0;
  std::string S;
};
// One member for each shape the decoder has to fill. The initial values matter: they are what the
// tests expect when a key is absent or null, so the input {} reads back as i=0, f=0.0, b=false and
// empty containers.
struct RecordTestRec {
  int64_t I = 0;
  double F = 0;
  bool B = false;
  std::string S;
  std::vector<std::string> L;
  // Filled in place when its key comes twice: {"in":{"n":1},"IN":{"s":"x"}} is expected to give
  // n=1 and s="x", so the second object adds to the first and does not reset it.
  RecordTestInner In;
  std::vector<RecordTestInner> Ins;
  // Keeps whatever JSON value arrives, including the kind of each number, and is described as null
  // when nothing was decoded into it.
  Dynamic D;
  std::vector<Dynamic> Any;
  // A null row still takes a place in the outer vector, as an empty row: [[1],null,[]] gives three
  // rows.
  std::vector<std::vector<double>> Grid;
};
// The order of the fields here is the order in which Describe writes them, so reordering them
// changes the expected strings below.
TESSARO_RECORD(RecordTestInner, Field("n", &RecordTestInner::N), Field("s", &RecordTestInner::S));
TESSARO_RECORD(RecordTestRec, Field("i", &RecordTestRec::I), Field("f", &RecordTestRec::F),
               Field("b", &RecordTestRec::B), Field("s", &RecordTestRec::S),
               Field("l", &RecordTestRec::L), Field("in", &RecordTestRec::In),
               Field("ins", &RecordTestRec::Ins), Field("d", &RecordTestRec::D),
               Field("any", &RecordTestRec::Any), Field("grid", &RecordTestRec::Grid));

namespace {

// Every member written out, JSON numbers with their kind (unsigned, signed,
// float), so that two records compare equal only when they are.
std::string Describe(const Json& j) {
  // Collects the members of an object or the elements of an array; the other kinds return
  // directly.
  std::string out;
  switch (j.type()) {
    case Json::value_t::object:
      for (auto it = j.begin(); it != j.end(); ++it) {
        // The key is dumped as a JSON string so that quotes and control characters in it stay
        // readable. The comma follows each member, the last one too: {"k":[1,-1,1.5]} becomes
        // {"k":[u1,i-1,f1.5,],}.
        out += Json(it.key()).dump() + ":" + Describe(it.value()) + ",";
      }
      return "{" + out + "}";
    case Json::value_t::array:
      for (const Json& e : j) out += Describe(e) + ",";
      return "[" + out + "]";
    // The prefix shows differences that the digits alone would hide: 0 gives u0 but -0 gives i0,
    // and 10 gives u10 where 10.0 would give f10.0.
    case Json::value_t::number_unsigned:
      return "u" + j.dump();
    case Json::value_t::number_integer:
      return "i" + j.dump();
    case Json::value_t::number_float:
      return "f" + j.dump();
    // Strings, booleans and null come here; dump quotes and escapes the strings.
    default:
      return j.dump();
  }
}
// No kind prefix here, since the member's C++ type already fixes the kind.
std::string Describe(int64_t v) { return std::to_string(v); }
// Going through Json keeps a decimal point on whole numbers, so the input "f":1 is expected as
// f=1.0, and 9007199254740993 shows its rounding to a double as 9.007199254740992e+15.
std::string Describe(double v) { return Json(v).dump(); }
std::string Describe(bool v) { return v ? "true" : "false"; }
std::string Describe(const std::string& v) { return Json(v).dump(); }
// Both templates are declared before either body because they need each other: a vector can hold
// records and a record can hold vectors.
template <class T>
std::string Describe(const std::vector<T>& v);
// The default for the enable_if parameter is given here and left out at the definition, since C++
// does not allow it to be given twice.
template <class T, std::enable_if_t<record_internal::IsRecord<T>::value, int> = 0>
std::string Describe(const T& r);

template <class T>
std::string Describe(const std::vector<T>& v) {
  // Each element picks its own overload, so nested vectors recurse: {{7.0}} becomes [[7.0,],].
  std::string out;
  for (const T& e : v) out += Describe(e) + ",";
  return "[" + out + "]";
}
template <class T, std::enable_if_t<record_internal::IsRecord<T>::value, int>>
std::string Describe(const T& r) {
  std::string out;
  // Unpacks the tuple of fields and runs a comma fold over it, which is evaluated left to right
  // and so keeps the registered order. Each field reads its value through the member pointer and
  // ends with a semicolon, as in {n=3;s="";}.
  std::apply(
      [&](const auto&... f) {
        ((out += std::string(f.key) + "=" + Describe(r.*(f.member)) + ";"), ...);
      },
      RecordFields<T>::fields());
  return "{" + out + "}";
}

// Builds the closing half of a deeply nested array. The innermost of 64 arrays is empty and closes
// with a bare "]"; the 63 around it hold one element each and close with ",]". A count of zero or
// less gives an empty string.
std::string Repeat(const std::string& s, int n) {
  std::string out;
  for (int i = 0; i < n; ++i) out += s;
  return out;
}

// What DecodeRecord gives: the record written out, or "error: " and the text.
template <class T>
std::string Decoded(const std::string& text) {
  // Success and failure share one string so that a table row can expect either; a described record
  // starts with a brace and so cannot be taken for an error.
  base::Result<T> r = DecodeRecord<T>(text);
  return r.ok() ? Describe(*r) : "error: " + r.error();
}

// Each row compares the whole record, so a row about one member also shows that the others kept
// their initial values. Offsets in the errors count bytes from 1: in {"i":01} the stray 1 is the
// seventh byte. Unknown members are skipped but still parsed, which is why 1e400 under "x" is an
// error while a very long integer there is not.
TEST(RecordDecodeTest, AppliesTheServiceRules) {
  struct Case {
    // A std::string with its own length, because one row carries a NUL: its 9 bytes are the 7 of
    // {"i":1}, the NUL and a brace, and the decoder is expected to ignore what follows the NUL.
    std::string text;
    std::string want;  // the record written out by Describe, or the error
  } cases[] = {
      // Every member type, nulls, unknown members of every shape skipped.
      {R"({"i":-9223372036854775808,"f":1,"b":true,"s":"x","l":["a",null],)"
       R"("in":{"n":9223372036854775807},"ins":[{"s":"q"},null],"d":{"k":[1,-1,1.5]},)"
       R"("any":[1,"a",null,{}],"grid":[[1,-2,0.5e1],null,[]],"x":{"y":[true,false,null,-0.0]}})",
       "{i=-9223372036854775808;f=1.0;b=true;s=\"x\";l=[\"a\",\"\",];"
       "in={n=9223372036854775807;s=\"\";};ins=[{n=0;s=\"q\";},{n=0;s=\"\";"
       "},];d={\"k\":[u1,i-1,f1.5,],};any=[u1,\"a\",null,{},];"
       "grid=[[1.0,-2.0,5.0,],[],[],];}"},
      {" \t\r\n{ \"i\" : 1 ,\n \"l\" : [ \"a\" , \"b\" ] , \"in\" : { } } \n",
       "{i=1;f=0.0;b=false;s=\"\";l=[\"a\",\"b\",];in={n=0;s=\"\";};ins=[];"
       "d=null;any=[];grid=[];}"},
      {"null",
       "{i=0;f=0.0;b=false;s=\"\";l=[];in={n=0;s=\"\";};ins=[];d=null;"
       "any=[];grid=[];}"},
      {"{}",
       "{i=0;f=0.0;b=false;s=\"\";l=[];in={n=0;s=\"\";};ins=[];d=null;"
       "any=[];grid=[];}"},
      {R"({"i":null,"s":null,"l":null,"in":null,"d":null,"b":null,"f":null})",
       "{i=0;f=0.0;b=false;s=\"\";l=[];in={n=0;s=\"\";};ins=[];d=null;"
       "any=[];grid=[];}"},
      // Keys: exact first, else ignoring case.
      {R"({"S":"x","IN":{"N":3},"Grid":[[7]]})",
       "{i=0;f=0.0;b=false;s=\"x\";l=[];in={n=3;s=\"\";};ins=[];d=null;"
       "any=[];grid=[[7.0,],];}"},
      // Numbers: their kinds and edges.
      {R"({"d":[0,-0,9999999999999999999,-9223372036854775808,1E+2,1e-400,-0.0,2.5E-3]})",
       "{i=0;f=0.0;b=false;s=\"\";l=[];in={n=0;s=\"\";};ins=[];"
       "d=[u0,i0,u9999999999999999999,i-9223372036854775808,f100.0,f0.0,f-0.0,f0.0025,];"
       "any=[];grid=[];}"},
      {R"({"f":9007199254740993,"i":0})",
       "{i=0;f=9.007199254740992e+15;b=false;s=\"\";l=[];in={n=0;s=\"\";};"
       "ins=[];d=null;any=[];grid=[];}"},
      {R"({"f":-2.5e3,"any":[1.0,10,-10]})",
       "{i=0;f=-2500.0;b=false;s=\"\";l=[];in={n=0;s=\"\";};ins=[];d=null;"
       "any=[f1.0,u10,i-10,];grid=[];}"},
      // Escapes, a surrogate pair, text that is not UTF-8 (read with U+FFFD).
      {R"({"s":"a\u00e9\ud83d\ude00\n\"\\\/\b\f\r\t\u0000z","d":{"\u0041":"\u20ac"}})",
       "{i=0;f=0.0;b=false;s=\"a\u00e9\U0001f600\\n\\\"\\\\/\\b\\f\\r\\t\\u0000z\";l=[];in={n=0;"
       "s=\"\";};ins=[];d={\"A\":\"\u20ac\",};any=[];grid=[];}"},
      {"{\"s\":\"caf\xe9\",\"l\":[\"\xff\xfe\"]}",
       "{i=0;f=0.0;b=false;s=\"caf\ufffd\";l=[\"\ufffd\ufffd\",];in={n=0;s=\"\";};ins=[];"
       "d=null;any=[];grid=[];}"},
      {R"({"\u0073":"escaped key"})",
       "{i=0;f=0.0;b=false;s=\"escaped key\";l=[];in={n=0;s=\"\";};ins=[];"
       "d=null;any=[];grid=[];}"},
      // A repeated key inside a dynamic member keeps its place, takes the later value.
      {R"({"d":{"a":1,"b":2,"a":{"c":[3]}}})",
       "{i=0;f=0.0;b=false;s=\"\";l=[];in={n=0;s=\"\";};ins=[];"
       "d={\"a\":{\"c\":[u3,],},\"b\":u2,};any=[];grid=[];}"},
      // Two keys for one member, in every spelling: the later in the parsed
      // order wins (a repeated exact key keeps its first place).
      {R"({"s":"a","S":"b"})",
       "{i=0;f=0.0;b=false;s=\"b\";l=[];in={n=0;s=\"\";};ins=[];d=null;"
       "any=[];grid=[];}"},
      {R"({"s":1,"s":"b"})",
       "{i=0;f=0.0;b=false;s=\"b\";l=[];in={n=0;s=\"\";};ins=[];d=null;"
       "any=[];grid=[];}"},
      {R"({"s":"a","S":"b","s":"c"})",
       "{i=0;f=0.0;b=false;s=\"b\";l=[];in={n=0;s=\"\";};ins=[];d=null;"
       "any=[];grid=[];}"},
      {R"({"in":{"n":1},"IN":{"s":"x"}})",
       "{i=0;f=0.0;b=false;s=\"\";l=[];in={n=1;s=\"x\";};ins=[];d=null;"
       "any=[];grid=[];}"},
      {R"({"ins":[{"n":1,"n":2}]})",
       "{i=0;f=0.0;b=false;s=\"\";l=[];in={n=0;s=\"\";};ins=[{n=2;s=\"\";},];"
       "d=null;any=[];grid=[];}"},
      // A byte order mark, a NUL after the value, long integers, deep nesting.
      {"\xef\xbb\xbf{\"i\":1}",
       "{i=1;f=0.0;b=false;s=\"\";l=[];in={n=0;s=\"\";};ins=[];d=null;"
       "any=[];grid=[];}"},
      {std::string("{\"i\":1}\0{", 9),
       "{i=1;f=0.0;b=false;s=\"\";l=[];in={n=0;s=\"\";};ins=[];d=null;"
       "any=[];grid=[];}"},
      {R"({"x":123456789012345678901,"i":2})",
       "{i=2;f=0.0;b=false;s=\"\";l=[];in={n=0;s=\"\";};ins=[];d=null;"
       "any=[];grid=[];}"},
      {R"({"d":18446744073709551615})",
       "{i=0;f=0.0;b=false;s=\"\";l=[];in={n=0;s=\"\";};ins=[];"
       "d=u18446744073709551615;any=[];grid=[];}"},
      {R"({"d":-9223372036854775809})",
       "{i=0;f=0.0;b=false;s=\"\";l=[];in={n=0;s=\"\";};ins=[];"
       "d=f-9.223372036854776e+18;any=[];grid=[];}"},
      {"{\"d\":" + std::string(64, '[') + std::string(64, ']') + "}",
       "{i=0;f=0.0;b=false;s=\"\";l=[];in={n=0;s=\"\";};ins=[];d=" + std::string(64, '[') + "]" +
           Repeat(",]", 63) + ";any=[];grid=[];}"},
      {"{\"x\":" + std::string(63, '[') + std::string(63, ']') + "}",
       "{i=0;f=0.0;b=false;s=\"\";l=[];in={n=0;s=\"\";};ins=[];d=null;"
       "any=[];grid=[];}"},
      // Every fault, named by its member's path and never by its value.
      {R"({"x":[1e400]})", "error: json: number out of range"},
      {R"({"i":1.5})", "error: json: cannot unmarshal number into field i of type int64"},
      {R"({"i":9223372036854775808})",
       "error: json: cannot unmarshal number into field i of type int64"},
      {R"({"l":[1]})", "error: json: cannot unmarshal number into field l[0] of type string"},
      {R"({"in":[]})", "error: json: cannot unmarshal array into field in of type object"},
      {R"({"b":0})", "error: json: cannot unmarshal number into field b of type bool"},
      {R"({"s":"\ud800"})", "error: json: invalid character at offset 13"},
      {R"({"s":"\udc00x"})", "error: json: invalid character at offset 12"},
      {R"({"s":"\x"})", "error: json: invalid character at offset 8"},
      {"{\"s\":\"a\tb\"}", "error: json: invalid character at offset 8"},
      {R"({"i":01})", "error: json: invalid character at offset 7"},
      {R"({"i":-})", "error: json: invalid character at offset 7"},
      {R"({"f":1.})", "error: json: invalid character at offset 8"},
      {R"({"f":1e})", "error: json: invalid character at offset 8"},
      {R"({"l":[1,]})", "error: json: invalid character at offset 9"},
      {R"({"i":1,})", "error: json: invalid character at offset 8"},
      {R"({"i" 1})", "error: json: invalid character at offset 6"},
      {R"({"i":1} {})", "error: json: invalid character after top-level value at offset 9"},
      {R"({"i":tru})", "error: json: invalid character at offset 9"},
      {R"({"s":"ab)", "error: unexpected end of JSON input"},
      {"[1]", "error: json: cannot unmarshal array into value of type object"},
      {"", "error: unexpected end of JSON input"},
  };
  // EXPECT lets the remaining rows run after a mismatch, and the input is printed to tell which
  // row failed. For {"s":"a","S":"b","s":"c"} the repeated s becomes "c" in its first place, then
  // S is applied after it, so "b" is expected.
  for (const Case& c : cases) EXPECT_EQ(Decoded<RecordTestRec>(c.text), c.want) << c.text;
}

// The answer of a site create, as the service sends it, read into the
// status record and the add record.
TEST(RecordDecodeTest, ReadsSiteAnswers) {
  // Adjacent raw literals join into one JSON text without line breaks, so a break may fall between
  // any two pieces, even between a key and its value.
  const std::string status =
      R"({"site_id":1001,"status":"pending-dns-changes",)"
      R"("domain":"www.example.com","ref_id":"","account_id":4242,"ips":["192.0.2.7"],)"
      R"("dns":[{"dns_record_name":"www.example.com","set_type_to":"CNAME",)"
      R"("set_data_to":["1001.x.tessarodns.net"]}],"warnings":[],"active":"active",)"
      R"("security":{"waf":{"rules":[{"action":"api.threats.action.block_request",)"
      R"("id":"api.threats.sql_injection","exceptions":[]},{"id":"api.threats.ddos",)"
      R"("ddos_traffic_threshold":1000,"exceptions":[]}]},"acls":{"rules":[{"id":)"
      R"("api.acl.blacklisted_countries","geo":{"countries":[],"continents":[]},)"
      R"("exceptions":[{"values":[{"id":"api.rule_exception_type.client_ip","ips":)"
      R"(["192.0.2.1"]}],"id":77}]}]}},"ssl":{"origin_server":{"detected":false},)"
      R"("generated_certificate":{"san":[]}},"siteDualFactorSettings":{"allowedMedia":)"
      R"(["ga","sms"],"version":0},"performance_configuration":{"advanced_caching_rules":)"
      R"({"never_cache_resources":[]},"cache300x":false},"res":0,"res_message":"OK",)"
      R"("debug_info":{"id-info":"999999"}})";
  base::Result<SiteStatusResponse> site = DecodeRecord<SiteStatusResponse>(status);
  // Stops the test here on an error, since the checks below read the record through site.
  ASSERT_TRUE(site.ok()) << site.error();
  EXPECT_EQ(site->SiteID, 1001);
  EXPECT_EQ(site->AccountID, 4242);
  // The size checks before an index are ASSERTs so that a short vector ends the test before [0] or
  // [1] reads past its end.
  ASSERT_EQ(site->DNS.size(), 1u);
  EXPECT_EQ(site->DNS[0].SetDataTo, std::vector<std::string>{"1001.x.tessarodns.net"});
  ASSERT_EQ(site->Security.Waf.Rules.size(), 2u);
  // The threshold belongs to the second rule alone in the input, so this also shows that the
  // values of one array element do not land in another.
  EXPECT_EQ(site->Security.Waf.Rules[1].DdosTrafficThreshold, 1000);
  ASSERT_EQ(site->Security.Acls.Rules.size(), 1u);
  ASSERT_EQ(site->Security.Acls.Rules[0].Exceptions.size(), 1u);
  // The key "id" occurs at three levels: a string on the rule, the number 77 on the exception and
  // a string again on the exception's value.
  EXPECT_EQ(site->Security.Acls.Rules[0].Exceptions[0].ID, 77);
  EXPECT_EQ(site->Security.Acls.Rules[0].Exceptions[0].Values[0].Ips,
            std::vector<std::string>{"192.0.2.1"});
  // The extra parentheses keep the comma inside the braces from splitting the macro's arguments;
  // the one-element lists above need none.
  EXPECT_EQ(site->SiteDualFactorSettings.AllowedMedia, (std::vector<std::string>{"ga", "sms"}));
  // Compared through Describe so that the number's kind is checked along with its value.
  EXPECT_EQ(Describe(site->Res), "u0");
  EXPECT_EQ(site->ResMessage, "OK");
  // The same text read into a smaller record: the members it does not list are skipped. Here res
  // prints as a plain 0, without the kind prefix it has in the status record.
  EXPECT_EQ(Decoded<SiteAddResponse>(status), "{site_id=1001;res=0;}");
}

}  // namespace
}  // namespace tessaro
