#include "tessaro/record.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>
#include <vector>

#include "tessaro/client_site.h"

namespace tessaro {

struct ReaderTestInner {
  int64_t N = 0;
  std::string S;
};
struct ReaderTestRec {
  int64_t I = 0;
  double F = 0;
  bool B = false;
  std::string S;
  std::vector<std::string> L;
  ReaderTestInner In;
  std::vector<ReaderTestInner> Ins;
  Dynamic D;
  std::vector<Dynamic> Any;
  std::vector<std::vector<double>> Grid;
};
TESSARO_RECORD(ReaderTestInner, Field("n", &ReaderTestInner::N), Field("s", &ReaderTestInner::S));
TESSARO_RECORD(ReaderTestRec, Field("i", &ReaderTestRec::I), Field("f", &ReaderTestRec::F),
               Field("b", &ReaderTestRec::B), Field("s", &ReaderTestRec::S),
               Field("l", &ReaderTestRec::L), Field("in", &ReaderTestRec::In),
               Field("ins", &ReaderTestRec::Ins), Field("d", &ReaderTestRec::D),
               Field("any", &ReaderTestRec::Any), Field("grid", &ReaderTestRec::Grid));

namespace {

// Every member written out, JSON numbers with their kind (unsigned, signed,
// float), so that two records compare equal only when they are.
std::string Describe(const Json& j) {
  std::string out;
  switch (j.type()) {
    case Json::value_t::object:
      for (auto it = j.begin(); it != j.end(); ++it) {
        out += Json(it.key()).dump() + ":" + Describe(it.value()) + ",";
      }
      return "{" + out + "}";
    case Json::value_t::array:
      for (const Json& e : j) out += Describe(e) + ",";
      return "[" + out + "]";
    case Json::value_t::number_unsigned:
      return "u" + j.dump();
    case Json::value_t::number_integer:
      return "i" + j.dump();
    case Json::value_t::number_float:
      return "f" + j.dump();
    default:
      return j.dump();
  }
}
std::string Describe(int64_t v) { return std::to_string(v); }
std::string Describe(double v) { return Json(v).dump(); }
std::string Describe(bool v) { return v ? "true" : "false"; }
std::string Describe(const std::string& v) { return Json(v).dump(); }
template <class T>
std::string Describe(const std::vector<T>& v);
template <class T, std::enable_if_t<record_internal::IsRecord<T>::value, int> = 0>
std::string Describe(const T& r);

template <class T>
std::string Describe(const std::vector<T>& v) {
  std::string out;
  for (const T& e : v) out += Describe(e) + ",";
  return "[" + out + "]";
}
template <class T, std::enable_if_t<record_internal::IsRecord<T>::value, int>>
std::string Describe(const T& r) {
  std::string out;
  std::apply(
      [&](const auto&... f) {
        ((out += std::string(f.key) + "=" + Describe(r.*(f.member)) + ";"), ...);
      },
      RecordFields<T>::fields());
  return "{" + out + "}";
}

// Reading the text straight into the record either gives up or gives what
// the full parser and decoder give; DecodeRecord gives what they give.
template <class T>
void ExpectSameAsFullDecoder(const std::string& text, bool want_read) {
  T read{};
  bool was_read = record_internal::ReadRecord(text, read);
  EXPECT_EQ(was_read, want_read) << text;
  base::Result<T> full = record_internal::DecodeParsed<T>(text);
  if (was_read) {
    ASSERT_TRUE(full.ok()) << text << ": " << full.error();
    EXPECT_EQ(Describe(read), Describe(*full)) << text;
  }
  base::Result<T> decoded = DecodeRecord<T>(text);
  ASSERT_EQ(decoded.ok(), full.ok()) << text;
  if (full.ok()) {
    EXPECT_EQ(Describe(*decoded), Describe(*full)) << text;
  } else {
    EXPECT_EQ(decoded.error(), full.error()) << text;
  }
}

TEST(RecordReaderTest, AgreesWithTheFullDecoder) {
  struct Case {
    std::string text;
    bool read;  // false: the reader leaves the text to the full decoder
  } cases[] = {
      // Every member type, nulls, unknown members of every shape skipped.
      {R"({"i":-9223372036854775808,"f":1,"b":true,"s":"x","l":["a",null],)"
       R"("in":{"n":9223372036854775807},"ins":[{"s":"q"},null],"d":{"k":[1,-1,1.5]},)"
       R"("any":[1,"a",null,{}],"grid":[[1,-2,0.5e1],null,[]],"x":{"y":[true,false,null,-0.0]}})",
       true},
      {" \t\r\n{ \"i\" : 1 ,\n \"l\" : [ \"a\" , \"b\" ] , \"in\" : { } } \n", true},
      {"null", true},
      {"{}", true},
      {R"({"i":null,"s":null,"l":null,"in":null,"d":null,"b":null,"f":null})", true},
      // Keys: exact first, else ignoring case.
      {R"({"S":"x","IN":{"N":3},"Grid":[[7]]})", true},
      // Numbers: kinds and edges as the full parser has them.
      {R"({"d":[0,-0,9999999999999999999,-9223372036854775808,1E+2,1e-400,-0.0,2.5E-3]})", true},
      {R"({"f":9007199254740993,"i":0})", true},
      {R"({"f":-2.5e3,"any":[1.0,10,-10]})", true},
      // Escapes, a surrogate pair, text that is not UTF-8 (read with U+FFFD).
      {R"({"s":"a\u00e9\ud83d\ude00\n\"\\\/\b\f\r\t\u0000z","d":{"\u0041":"\u20ac"}})", true},
      {"{\"s\":\"caf\xe9\",\"l\":[\"\xff\xfe\"]}", true},
      {R"({"\u0073":"escaped key"})", true},
      // A repeated key inside a dynamic member keeps its place, takes the later value.
      {R"({"d":{"a":1,"b":2,"a":{"c":[3]}}})", true},
      // Left to the full decoder: two keys for one member, in every spelling.
      {R"({"s":"a","S":"b"})", false},
      {R"({"s":1,"s":"b"})", false},
      {R"({"s":"a","S":"b","s":"c"})", false},
      {R"({"in":{"n":1},"IN":{"s":"x"}})", false},
      {R"({"ins":[{"n":1,"n":2}]})", false},
      // ... syntax it does not take: a byte order mark, a NUL after the value,
      // long integers, deep nesting.
      {"\xef\xbb\xbf{\"i\":1}", false},
      {std::string("{\"i\":1}\0{", 9), false},
      {R"({"x":123456789012345678901,"i":2})", false},
      {R"({"d":18446744073709551615})", false},
      {R"({"d":-9223372036854775809})", false},
      {"{\"d\":" + std::string(64, '[') + std::string(64, ']') + "}", false},
      {"{\"x\":" + std::string(63, '[') + std::string(63, ']') + "}", true},
      // ... and every fault, which the full decoder names.
      {R"({"x":[1e400]})", false},
      {R"({"i":1.5})", false},
      {R"({"i":9223372036854775808})", false},
      {R"({"l":[1]})", false},
      {R"({"in":[]})", false},
      {R"({"b":0})", false},
      {R"({"s":"\ud800"})", false},
      {R"({"s":"\udc00x"})", false},
      {R"({"s":"\x"})", false},
      {"{\"s\":\"a\tb\"}", false},
      {R"({"i":01})", false},
      {R"({"i":-})", false},
      {R"({"f":1.})", false},
      {R"({"f":1e})", false},
      {R"({"l":[1,]})", false},
      {R"({"i":1,})", false},
      {R"({"i" 1})", false},
      {R"({"i":1} {})", false},
      {R"({"i":tru})", false},
      {R"({"s":"ab)", false},
      {"[1]", false},
      {"", false},
  };
  for (const Case& c : cases) ExpectSameAsFullDecoder<ReaderTestRec>(c.text, c.read);
}

// The answers of a site create, as the service sends them, are read without
// the full parser.
TEST(RecordReaderTest, ReadsSiteAnswers) {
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
  ExpectSameAsFullDecoder<SiteStatusResponse>(status, true);
  ExpectSameAsFullDecoder<SiteAddResponse>(status, true);
}

}  // namespace
}  // namespace tessaro
