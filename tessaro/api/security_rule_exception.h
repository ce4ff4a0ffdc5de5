// Security rule exceptions ("whitelists" to the service): the answer records
// of their operations and the table of the parameters each rule accepts.
// The operations themselves are methods of Client (client.h).
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "tessaro/api/record.h"

namespace tessaro {

// The answer of AddSecurityRuleException; `ExceptionID` is the new
// exception's whitelist ID.
struct SecurityRuleExceptionCreateResponse {
  std::string Res;
  std::string ExceptionID;
  std::string Status;
};
TESSARO_RECORD(SecurityRuleExceptionCreateResponse,
               Field("res", &SecurityRuleExceptionCreateResponse::Res),
               Field("exception_id", &SecurityRuleExceptionCreateResponse::ExceptionID),
               Field("status", &SecurityRuleExceptionCreateResponse::Status));

// The answer of DeleteSecurityRuleException.
struct ExceptionDeleteResponse {
  int64_t Res = 0;
  std::string ResMessage;
  std::string Status;
};
TESSARO_RECORD(ExceptionDeleteResponse, Field("res", &ExceptionDeleteResponse::Res),
               Field("res_message", &ExceptionDeleteResponse::ResMessage),
               Field("status", &ExceptionDeleteResponse::Status));

// Rule ID (exact, case-sensitive) -> the exception parameters the rule
// accepts, in the order they are sent. Built on first use, which happens
// before the provider serves (see the definition), and only read afterwards,
// so any thread may read it. A rule ID without a row takes no exceptions.
using ExceptionParameterTable = std::map<std::string, std::vector<std::string>>;
const ExceptionParameterTable& ExceptionParameters();

}  // namespace tessaro
