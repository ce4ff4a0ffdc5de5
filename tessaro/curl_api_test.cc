#include "tessaro/curl_api.h"

#include <gtest/gtest.h>

#include <string>

namespace tessaro {
namespace {

TEST(CurlApiTest, LoadsTheInstalledLibcurl) {
  const base::Result<CurlApi>& curl = Curl();
  ASSERT_TRUE(curl.ok()) << curl.error();
  EXPECT_GE(curl->version_info(CURLVERSION_NOW)->version_num, 0x075500u);
}

// A library that is missing, or that is no libcurl, is an error naming it
// and the loader's reason; the process carries on.
TEST(CurlApiTest, LoadFailuresNameTheLibraryAndTheReason) {
  struct Case {
    const char* path;
    const char* reason;  // part of the loader's text
  } cases[] = {
      {"libcurl-absent.so.4", "cannot open shared object file"},
      {"libc.so.6", "undefined symbol: curl_global_init"},
  };
  for (const Case& c : cases) {
    base::Result<CurlApi> curl = LoadCurl(c.path);
    ASSERT_FALSE(curl.ok()) << c.path;
    EXPECT_EQ(curl.error().rfind(std::string("cannot load ") + c.path + ": ", 0), 0u)
        << curl.error();
    EXPECT_NE(curl.error().find(c.reason), std::string::npos) << curl.error();
  }
}

}  // namespace
}  // namespace tessaro
