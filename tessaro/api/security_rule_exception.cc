// Security rule exception operations. Add, edit and delete share the path
// "sites/configure/whitelists"; the service tells them apart by their fields
// (add: exception_id_only; edit: whitelist_id; delete: whitelist_id and
// delete_whitelist). List reads the site's status, which carries every rule
// with its exceptions.
#include "tessaro/api/security_rule_exception.h"

#include <map>
#include <string>
#include <utility>

#include "base/format.h"
#include "base/log.h"
#include "tessaro/api/call.h"
#include "tessaro/api/client.h"
#include "tessaro/api/site.h"

namespace tessaro {

// Maps a rule ID to the exception parameters it accepts, in the order they are sent. The rows
// differ in small ways: the country and bot access rules take client_app_types where the others
// take client_apps, and the cross-site scripting row has no ips. An ID without a row is refused by
// add and edit; api.acl.whitelisted_ips is one, although ConfigureACLSecurityRule knows it.
const ExceptionParameterTable& ExceptionParameters() {
  // A function-local static, so it is built on the first call, even when that call comes from
  // another file's static initialization. Every name in a row must also be a key in ByName.
  static const ExceptionParameterTable kTable = {
      {"api.acl.blacklisted_countries", {"client_app_types", "ips", "url_patterns", "urls"}},
      {"api.acl.blacklisted_ips", {"client_apps", "countries", "ips", "url_patterns", "urls"}},
      {"api.acl.blacklisted_urls", {"client_apps", "countries", "ips", "url_patterns", "urls"}},
      {"api.threats.backdoor",
       {"client_apps", "countries", "ips", "url_patterns", "urls", "user_agents", "parameters"}},
      {"api.threats.bot_access_control",
       {"client_app_types", "ips", "url_patterns", "urls", "user_agents"}},
      {"api.threats.cross_site_scripting",
       {"client_apps", "countries", "url_patterns", "urls", "parameters"}},
      {"api.threats.ddos", {"client_apps", "countries", "ips", "url_patterns", "urls"}},
      {"api.threats.illegal_resource_access",
       {"client_apps", "countries", "ips", "url_patterns", "urls", "parameters"}},
      {"api.threats.remote_file_inclusion",
       {"client_apps", "countries", "ips", "url_patterns", "urls", "user_agents", "parameters"}},
      {"api.threats.sql_injection", {"client_apps", "countries", "ips", "url_patterns", "urls"}},
  };
  return kTable;
}

namespace {

// Builds the table while the process starts, before anything is served.
[[maybe_unused]] const ExceptionParameterTable& kBuiltAtStartUp = ExceptionParameters();

constexpr char kPath[] = "sites/configure/whitelists";

// Add, edit and delete have an operation each in spite of the shared path, so that the debug line
// with the response tells which of them ran.
const V1Operation kAdd{kPath,
                       "[DEBUG] Tessaro configure SecurityRuleExceptionCreateResponse JSON "
                       "response: %s\n"};
const V1Operation kEdit{kPath,
                        "[DEBUG] Tessaro configure security rule exception JSON response: %s\n"};
const V1Operation kList{"sites/status",
                        "[DEBUG] Tessaro ListSecurityRuleExceptions JSON response: %s\n"};
const V1Operation kDelete{kPath,
                          "[DEBUG] Deleting Tessaro security rule exception JSON response: %s\n"};

// The nine exception parameters by name, as the caller gave them.
using Parameters = std::map<std::string, std::string>;

// All nine arguments have the same type, so the compiler does not notice two that are swapped. The
// order matches the parameter lists of AddSecurityRuleException and EditSecurityRuleException,
// which pass theirs straight through.
Parameters ByName(const std::string& client_app_types, const std::string& client_apps,
                  const std::string& countries, const std::string& continents,
                  const std::string& ips, const std::string& url_patterns, const std::string& urls,
                  const std::string& user_agents, const std::string& parameters) {
  // The keys double as the form field names, since AppendParameters uses one name both to find the
  // value and to send it.
  return {{"client_app_types", client_app_types},
          {"client_apps", client_apps},
          {"countries", countries},
          {"continents", continents},
          {"ips", ips},
          {"url_patterns", url_patterns},
          {"urls", urls},
          {"user_agents", user_agents},
          {"parameters", parameters}};
}

// Appends the rule's accepted, non-empty parameters in the rule's order; an
// error when the rule takes no exceptions.
base::Status AppendParameters(const std::string& rule_id, const Parameters& params, Form* form) {
  // Looked up before anything is appended, so on an error the form is as the caller left it.
  auto row = ExceptionParameters().find(rule_id);
  if (row == ExceptionParameters().end()) {
    return base::Status::Error(
        base::Format("Error configuring security rule exception: invalid rule_id (%s)", rule_id));
  }
  for (const std::string& name : row->second) {
    // Throws for a name that ByName does not supply, so a new name in the table needs an entry
    // there too.
    const std::string& value = params.at(name);
    // An empty argument counts as not given and its field is left out, for edit as well as add.
    if (!value.empty()) form->emplace_back(name, value);
  }
  // Success, also when no parameter was appended; the form then goes out with just the fields its
  // caller put in.
  return {};
}

// The texts of add and edit, which differ only in the parse error.
ErrorTexts ConfigureTexts(const char* p_fmt, const std::string& rule_id, int64_t site_id) {
  // Takes the parse text as a format because add and edit word it differently; it must hold a %s
  // for the rule ID and then a %d for the site ID.
  ErrorTexts t;
  t.t = base::Format("Error configuring security rule exception rule_id (%s) for site_id (%d)",
                     rule_id, site_id);
  t.t_names_cause = false;
  t.p = base::Format(p_fmt, rule_id, site_id);
  t.p_names_cause = false;
  // Ends in a colon and a space, unlike the two texts above, which are complete sentences and have
  // their flags turned off.
  t.s = base::Format(
      "Error from Tessaro service when adding security rule exception for rule_id (%s) and "
      "site_id (%d): ",
      rule_id, site_id);
  return t;
}

// Add and edit after their "[INFO]" line: the rule's parameters join the
// form, then the call.
template <class Rec>
base::Result<Rec> Configure(const Client& client, const V1Operation& op, const char* p_fmt,
                            const std::string& rule_id, int64_t site_id, const Parameters& params,
                            Form form) {
  // An unknown rule ID returns here, before any call is made. Otherwise the parameters stand after
  // the fixed fields that add or edit put in the form.
  if (base::Status chosen = AppendParameters(rule_id, params, &form); !chosen.ok()) return chosen;
  // Add and edit hand out a Result, so the Answer from CallV1 is converted here; list and delete
  // return their Answer unchanged.
  return RecordOrError(
      CallV1<Rec>(client, op, ConfigureTexts(p_fmt, rule_id, site_id), std::move(form)));
}

}  // namespace

base::Result<SecurityRuleExceptionCreateResponse> Client::AddSecurityRuleException(
    int64_t site_id, const std::string& rule_id, const std::string& client_app_types,
    const std::string& client_apps, const std::string& countries, const std::string& continents,
    const std::string& ips, const std::string& url_patterns, const std::string& urls,
    const std::string& user_agents, const std::string& parameters) const {
  // Carries exception_id_only in place of a whitelist_id, which is what marks the request as an
  // add.
  Form form = {
      {"site_id", std::to_string(site_id)}, {"rule_id", rule_id}, {"exception_id_only", "true"}};
  // Logged before Configure checks the rule ID, so a refused rule leaves this line too.
  base::Logf("[INFO] Adding new security rule exception for rule_id (%s) for site id (%d)\n",
             rule_id, site_id);
  // The template argument picks the record the response is read into: add gets its own create
  // record, while edit gets the site's status.
  return Configure<SecurityRuleExceptionCreateResponse>(
      *this, kAdd,
      "Error parsing SecurityRuleExceptionCreateResponse JSON response for rule_id (%s) and "
      "site_id (%d)",
      rule_id, site_id,
      ByName(client_app_types, client_apps, countries, continents, ips, url_patterns, urls,
             user_agents, parameters),
      std::move(form));
}

base::Result<SiteStatusResponse> Client::EditSecurityRuleException(
    int64_t site_id, const std::string& rule_id, const std::string& client_app_types,
    const std::string& client_apps, const std::string& countries, const std::string& continents,
    const std::string& ips, const std::string& url_patterns, const std::string& urls,
    const std::string& user_agents, const std::string& parameters,
    const std::string& whitelist_id) const {
  // The whitelist_id is sent as given, without a check, so an empty one still goes out as an empty
  // field. Unlike the optional parameters it does not pass through AppendParameters.
  Form form = {
      {"site_id", std::to_string(site_id)}, {"rule_id", rule_id}, {"whitelist_id", whitelist_id}};
  base::Logf(
      "[INFO] Updating existing security rule exception for rule_id (%s) whitelist_id (%s) for "
      "site_id (%d)\n",
      rule_id, whitelist_id, site_id);
  return Configure<SiteStatusResponse>(
      *this, kEdit,
      "Error parsing configure security rule exception JSON response for rule_id (%s) and "
      "site_id (%d)",
      rule_id, site_id,
      ByName(client_app_types, client_apps, countries, continents, ips, url_patterns, urls,
             user_agents, parameters),
      std::move(form));
}

// Takes the site ID as a string, unlike the other three operations, so it goes into the form
// unconverted and the formats here use %s for it. The rule ID appears in the log line and in one
// error text but not in the request: the answer covers the whole site, and picking out one rule's
// exceptions is left to the caller.
Answer<SiteStatusResponse> Client::ListSecurityRuleExceptions(const std::string& site_id,
                                                              const std::string& rule_id) const {
  base::Logf("[INFO] Getting Tessaro security rule exeptions for rule_id (%s) on site_id (%s)\n",
             rule_id, site_id);
  // The cause flags keep their defaults here, and the texts end in a separator where the other
  // operations' first two texts are complete sentences.
  ErrorTexts texts;
  texts.t = base::Format(
      "Error getting security rule exceptions for rule_id (%s) on siteID (%s): ", rule_id, site_id);
  texts.p = base::Format("Error parsing ListSecurityRuleExceptions JSON response for siteID: %s ",
                         site_id);
  // Set for list alone; add, edit and delete leave it at its default.
  texts.p_with_response = true;
  texts.s = base::Format(
      "Error from Tessaro service when getting security rule exceptions (site_id: %s): ", site_id);
  // The record stays beside a service error: the caller tells a deleted
  // site by its `res`.
  return CallV1<SiteStatusResponse>(*this, kList, texts, {{"site_id", site_id}});
}

// Does not consult the parameter table, so a rule ID that add and edit refuse is still sent. It
// also writes no "[INFO]" line of its own.
Answer<ExceptionDeleteResponse> Client::DeleteSecurityRuleException(
    int64_t site_id, const std::string& rule_id, const std::string& whitelist_id) const {
  ErrorTexts texts;
  // Names the whitelist_id as well as the rule and the site, since one rule can hold several
  // exceptions. The two texts below name just the rule and the site.
  texts.t = base::Format(
      "Error deleting security rule exception whitelist_id (%s) for rule_id (%s) for site_id (%d)",
      whitelist_id, rule_id, site_id);
  texts.t_names_cause = false;
  texts.p = base::Format(
      "Error parsing delete security rule exception JSON response for rule_id (%s) and site_id "
      "(%d)",
      rule_id, site_id);
  texts.p_names_cause = false;
  texts.s = base::Format(
      "Error from Tessaro service when deleting security rule exception for rule_id (%s) and "
      "site_id (%d): ",
      rule_id, site_id);
  // delete_whitelist is what sets this apart from an edit: without it the fields would be the same
  // as those of an edit with every optional parameter empty.
  Form form = {{"site_id", std::to_string(site_id)},
               {"rule_id", rule_id},
               {"whitelist_id", whitelist_id},
               {"delete_whitelist", "true"}};
  // Returned as an Answer, without the RecordOrError step that add and edit go through.
  return CallV1<ExceptionDeleteResponse>(*this, kDelete, texts, std::move(form));
}

}  // namespace tessaro
