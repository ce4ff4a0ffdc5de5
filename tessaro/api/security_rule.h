// The ACL and WAF rules of a site, as ConfigureACLSecurityRule and
// ConfigureWAFSecurityRule know them (security_rule.cc). Both answer
// with the site's status record. Rule IDs are compared as exact,
// case-sensitive byte strings.
#pragma once

#include <optional>
#include <string_view>

#include "tessaro/api/site.h"

namespace tessaro {

// The kinds of ACL rule; each takes its own fields.
enum class ACLRuleKind { kCountries, kUrls, kIps };
// nullopt for a rule ID the ACL operation does not know (it is still sent,
// with the common fields only).
std::optional<ACLRuleKind> ACLRuleKindOf(std::string_view rule_id);

// The families of WAF rule; each takes its own fields.
enum class WAFRuleFamily { kThreat, kDdos, kBotAccess };
// nullopt for a rule ID the WAF operation refuses without a request.
std::optional<WAFRuleFamily> WAFRuleFamilyOf(std::string_view rule_id);

}  // namespace tessaro
