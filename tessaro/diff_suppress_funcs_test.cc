#include "tessaro/diff_suppress_funcs.h"

#include <gtest/gtest.h>

#include <vector>

namespace tessaro {
namespace {

TEST(SuppressEquivalentStringDiffsTest, Cases) {
  struct Case {
    const char* old_text;
    const char* new_text;
    bool suppressed;
  } cases[] = {
      {"a,b", "b,a", true},       // order does not matter
      {"", "", true},             // one empty piece each
      {"a, b", "b,a", false},     // blanks do
      {"a,a,b", "a,b,b", false},  // repetition does
      {"a,b,", "a,b", false},     // so does a trailing empty piece
      {"1.2.3.4,5.6.7.8,1.2.3.4", "1.2.3.4,1.2.3.4,5.6.7.8", true},
      {"", "a", false},
  };
  std::vector<tf::Attribute> schema;
  tf::ResourceData d(&schema, {}, "");
  for (const Case& c : cases) {
    EXPECT_EQ(suppressEquivalentStringDiffs("ips", c.old_text, c.new_text, d), c.suppressed)
        << c.old_text << " / " << c.new_text;
  }
}

}  // namespace
}  // namespace tessaro
