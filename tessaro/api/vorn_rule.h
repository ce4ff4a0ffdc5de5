// Records of the Vorn Rule operations (the version 2 JSON API). A VornRule is
// both the request body of add and update and the core of every answer; a
// VornRuleWithID is the answer of add, read and update: the same members at
// the top level of the object plus "rule_id".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <tuple>

#include "base/status.h"
#include "tessaro/api/record.h"

namespace tessaro {

struct VornRule {
  std::string Name;
  std::string Action;
  std::string Filter;
  int64_t ResponseCode = 0;
  bool AddMissing = false;
  std::string From;
  std::string To;
  std::string RewriteName;
  int64_t DCID = 0;
  std::string RateContext;
  int64_t RateInterval = 0;
  std::string ErrorType;
  std::string ErrorResponseFormat;
  std::string ErrorResponseData;
};

struct VornRuleWithID : VornRule {
  int64_t RuleID = 0;
};

struct VornRuleRead {
  std::optional<VornRuleWithID> rule;  // only on success
  int64_t status = 0;                  // HTTP status code; 0 when no answer arrived
  base::Status error;
};

// What DeleteVornRule returns: the status code beside the error, since a 404
// answers for a rule that is gone and for a site that is gone alike.
struct VornRuleDelete {
  int64_t status = 0;  // HTTP status code; 0 when no answer arrived
  base::Status error;
};

// The members in the order the JSON text writes them.
TESSARO_RECORD(VornRule, Field("name", &VornRule::Name), Field("action", &VornRule::Action),
               Field("filter", &VornRule::Filter), Field("response_code", &VornRule::ResponseCode),
               Field("add_missing", &VornRule::AddMissing), Field("from", &VornRule::From),
               Field("to", &VornRule::To), Field("rewrite_name", &VornRule::RewriteName),
               Field("dc_id", &VornRule::DCID), Field("rate_context", &VornRule::RateContext),
               Field("rate_interval", &VornRule::RateInterval),
               Field("error_type", &VornRule::ErrorType),
               Field("error_response_format", &VornRule::ErrorResponseFormat),
               Field("error_response_data", &VornRule::ErrorResponseData));

// The rule's members embedded at the top level, then "rule_id".
template <>
struct RecordFields<VornRuleWithID> {
  static const auto& fields() {
    static const auto kFields =
        std::tuple_cat(RecordFields<VornRule>::fields(),
                       std::make_tuple(Field("rule_id", &VornRuleWithID::RuleID)));
    return kFields;
  }
};

// The rule as compact JSON: members in the order above, zero members left
// out except "name", "action" and "filter". Invalid UTF-8 in a text is
// written as U+FFFD, so this only fails on an internal fault of the writer.
base::Result<std::string> MarshalVornRule(const VornRule& rule);

}  // namespace tessaro
