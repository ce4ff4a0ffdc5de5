// The page decoder that drops each site's parsed JSON once decoded gives
// what the decoder of every record gives for the whole answer.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tessaro/api/site.h"

namespace tessaro {
namespace {

// The decoder of every record, on the whole parsed answer.
base::Result<SiteListResponse> WholeAnswer(const std::string& text) {
  Json j;
  if (base::Status st = record_internal::ParseAnswer(text, &j); !st.ok()) return st;
  SiteListResponse out{};
  if (base::Status st = DecodeRecordValue(j, out); !st.ok()) return st;
  return out;
}

TEST(SiteListDecodeTest, SameOutcomeAsTheWholeAnswerDecoded) {
  // Nested as deep as an answer may be, and far deeper (which must not be
  // decoded, as that would exhaust the stack).
  auto nested = [](int levels) {
    return "{\"sites\":[{\"warnings\":[" + std::string(levels, '[') + std::string(levels, ']') +
           "]}]}";
  };
  std::string deep = nested(1000);
  const std::vector<std::string> answers = {
      R"({"res":0,"res_message":"OK","sites":[
          {"site_id":7,"domain":"a.example.com","dns":[{"set_type_to":"A","set_data_to":["192.0.2.1"]}],
           "security":{"waf":{"rules":[{"id":"api.threats.ddos","exceptions":[{"id":5,"values":[]}]}]}}},
          {"site_id":8,"domain":"b.example.com"}],"debug_info":{"id-info":"1"}})",
      R"({"res":0,"sites":[null,{"site_id":3}]})",
      R"({"res":0,"sites":null})",
      R"({"res":0,"sites":{}})",
      R"({"res":0,"sites":[{"site_id":"3"}]})",
      R"({"res":0,"sites":[[1]]})",
      R"({"res":0,"sites":[1,{"site_id":"3"}]})",
      R"({"res_message":5,"sites":[{"site_id":"3"}]})",  // the first failing member decides
      R"({"sites":[{"site_id":"3"}],"res_message":5})",
      R"({"sites":[{"site_id":"3"}],"sites":[{"site_id":4}]})",  // the later value wins
      R"({"sites":[{"site_id":4}],"sites":null})",
      R"({"Sites":[{"site_id":5}],"debug_info":[]})",
      R"({"SITES":[{"site_id":6,"domain":"\u00e9"}]})",
      "{\"sites\":[{\"site_id\":9,\"domain\":\"bad\xff byte\"}]}",
      R"([{"site_id":1}])",
      "null",
      R"({"sites":[{"site_id":1}])",
      R"({"sites":[{"site_id":1}]} x)",
      deep,
      deep.substr(0, deep.size() - 1),
      nested(996),
      nested(300000),
  };
  for (const std::string& text : answers) {
    base::Result<SiteListResponse> got = DecodeRecord<SiteListResponse>(text);
    base::Result<SiteListResponse> want = WholeAnswer(text);
    ASSERT_EQ(got.ok(), want.ok()) << text << "\n" << (got.ok() ? want.error() : got.error());
    if (!got.ok()) {
      EXPECT_EQ(got.error(), want.error()) << text;
      continue;
    }
    EXPECT_EQ(got->Res, want->Res) << text;
    EXPECT_EQ(got->ResMessage, want->ResMessage) << text;
    EXPECT_EQ(got->DebugInfo.IDInfo, want->DebugInfo.IDInfo) << text;
    ASSERT_EQ(got->Sites.size(), want->Sites.size()) << text;
    for (size_t i = 0; i < got->Sites.size(); ++i) {
      const SiteStatusResponse &g = got->Sites[i], &w = want->Sites[i];
      EXPECT_EQ(g.SiteID, w.SiteID) << text;
      EXPECT_EQ(g.Domain, w.Domain) << text;
      EXPECT_EQ(g.DNS.size(), w.DNS.size()) << text;
      EXPECT_EQ(g.Security.Waf.Rules.size(), w.Security.Waf.Rules.size()) << text;
    }
  }
}

}  // namespace
}  // namespace tessaro
