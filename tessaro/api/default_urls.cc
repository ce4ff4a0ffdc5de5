// The compiled-in base URLs. This file is built once per binary, with the
// URLs given as compile definitions by the build.
#include <string>

#include "tessaro/api/config.h"

#ifndef TESSARO_BASE_URL
#error "TESSARO_BASE_URL must be defined by the build"
#endif
#ifndef TESSARO_VORN_RULE_BASE_URL
#error "TESSARO_VORN_RULE_BASE_URL must be defined by the build"
#endif

namespace tessaro {

const std::string& DefaultBaseURL() {
  static const std::string kURL = TESSARO_BASE_URL;
  return kURL;
}

const std::string& DefaultVornRuleBaseURL() {
  static const std::string kURL = TESSARO_VORN_RULE_BASE_URL;
  return kURL;
}

}  // namespace tessaro
