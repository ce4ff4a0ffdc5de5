// The account answer that Verify decodes, and the debug member that several
// answers carry.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "tessaro/api/record.h"

namespace tessaro {

// "debug_info" of an answer.
struct AnswerDebugInfo {
  std::string IDInfo;
};

// One entry of a "logins" list. The same type serves the list inside "account" and the one at the
// top level of the answer.
struct AccountLogin {
  // A double takes any JSON number, such as 1.5 or 1e2, where an int64 member would make the whole
  // answer a parse error.
  double LoginID = 0;
  std::string Email;
  bool EmailVerified = false;
};

// The "account" member of the account answer.
struct AccountDetails {
  std::string Email;
  std::string PlanID;
  std::string PlanName;
  std::string TrialEndDate;
  // Must arrive as a plain integer: the decoder refuses 1.0 or "1" for an int64 member. A missing
  // or null value leaves 0.
  int64_t AccountID = 0;
  std::string RefID;
  std::string UserName;
  std::string AccountName;
  std::vector<AccountLogin> Logins;
  std::string SupportLevel;
  bool SupportAllTLSVersions = false;
  std::string WildcardSANForNewSites;
  bool NakedDomainSANForNewWWWSites = false;
};

// The whole answer. It repeats the members of AccountDetails at the top level, apart from the
// trial end date. Each copy is filled from its own JSON key and nothing here reconciles the two,
// so a caller has to pick the one it means.
struct AccountResponse {
  AccountDetails Account;
  std::string Email;
  std::string PlanID;
  std::string PlanName;
  int64_t AccountID = 0;
  std::string UserName;
  std::string AccountName;
  std::string RefID;
  std::vector<AccountLogin> Logins;
  std::string SupportLevel;
  bool SupportAllTLSVersions = false;
  std::string WildcardSANForNewSites;
  bool NakedDomainSANForNewWWWSites = false;
  // The call pattern accepts 0 only. An answer without "res" leaves the 0 set here and so counts
  // as success, while "res":"0" as a string fails in the decoder.
  int64_t Res = 0;
  std::string ResMessage;
  AnswerDebugInfo DebugInfo;
};

// The key has a hyphen, unlike the others with their underscores.
TESSARO_RECORD(AnswerDebugInfo, Field("id-info", &AnswerDebugInfo::IDInfo));

// The first argument of each pair is the key in the answer, the second the member that takes its
// value. A member left out here would keep its initial value whatever the service sent.
TESSARO_RECORD(AccountLogin, Field("login_id", &AccountLogin::LoginID),
               Field("email", &AccountLogin::Email),
               Field("email_verified", &AccountLogin::EmailVerified));

// "supprt_all_tls_versions" is spelled so by the service.
TESSARO_RECORD(
    AccountDetails, Field("email", &AccountDetails::Email),
    Field("plan_id", &AccountDetails::PlanID), Field("plan_name", &AccountDetails::PlanName),
    Field("trial_end_date", &AccountDetails::TrialEndDate),
    Field("account_id", &AccountDetails::AccountID), Field("ref_id", &AccountDetails::RefID),
    Field("user_name", &AccountDetails::UserName),
    Field("account_name", &AccountDetails::AccountName), Field("logins", &AccountDetails::Logins),
    Field("support_level", &AccountDetails::SupportLevel),
    Field("supprt_all_tls_versions", &AccountDetails::SupportAllTLSVersions),
    Field("wildcard_san_for_new_sites", &AccountDetails::WildcardSANForNewSites),
    Field("naked_domain_san_for_new_www_sites", &AccountDetails::NakedDomainSANForNewWWWSites));

// The service's spelling of "supprt_all_tls_versions" applies at this level too, and correcting it
// would leave the flag false.
TESSARO_RECORD(AccountResponse, Field("account", &AccountResponse::Account),
               Field("email", &AccountResponse::Email), Field("plan_id", &AccountResponse::PlanID),
               Field("plan_name", &AccountResponse::PlanName),
               Field("account_id", &AccountResponse::AccountID),
               Field("user_name", &AccountResponse::UserName),
               Field("account_name", &AccountResponse::AccountName),
               Field("ref_id", &AccountResponse::RefID), Field("logins", &AccountResponse::Logins),
               Field("support_level", &AccountResponse::SupportLevel),
               Field("supprt_all_tls_versions", &AccountResponse::SupportAllTLSVersions),
               Field("wildcard_san_for_new_sites", &AccountResponse::WildcardSANForNewSites),
               Field("naked_domain_san_for_new_www_sites",
                     &AccountResponse::NakedDomainSANForNewWWWSites),
               Field("res", &AccountResponse::Res),
               Field("res_message", &AccountResponse::ResMessage),
               Field("debug_info", &AccountResponse::DebugInfo));

}  // namespace tessaro
