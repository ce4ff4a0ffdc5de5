// Steps that several resources share: reading an import ID, and the end of a
// read that finds the site, or its own object, no longer at the service.
// Each resource passes its own texts in.
#pragma once

#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <type_traits>
#include <vector>

#include "base/status.h"
#include "framework/resource_data.h"
#include "framework/schema.h"
#include "tessaro/api/call.h"

namespace tessaro {

// The import ID split at every "/". It must give one of the part counts in
// `counts` and no part may be empty; otherwise the error
// "unexpected format of ID (<the ID, quoted>), expected <expected>".
base::Result<std::vector<std::string>> SplitImportID(const std::string& id,
                                                     std::initializer_list<size_t> counts,
                                                     const char* expected);

// The import ID "site_id/rule_id[/...]" of something bound to a rule of a
// site, split as SplitImportID does; its error names the format
// "site_id/rule_id". Sets `site_id` (an integer) and `rule_id` from the first
// two parts and returns all parts. A site ID that is not a signed decimal integer gives the error
// `site_id_error_fmt` with the part, quoted, in its "%s".
base::Result<std::vector<std::string>> ImportSiteRuleParts(tf::ResourceData& d,
                                                           std::initializer_list<size_t> counts,
                                                           const char* site_id_error_fmt);

// Importer of one rule of a site: import ID "site_id/rule_id"; sets `site_id`
// and `rule_id`, and keeps the resource ID as given.
base::Result<std::vector<tf::ResourceData>> ImportSiteRule(tf::ResourceData& d, const tf::Meta&);

// Importer of an object named "<attrs...>/<resource ID>": the leading parts
// go to the named text attributes in order, the last part becomes the
// resource ID. `expected` is the format the error text names.
base::Result<std::vector<tf::ResourceData>> ImportPath(tf::ResourceData& d,
                                                       std::initializer_list<const char*> attrs,
                                                       const char* expected);

// Identity parts that several types share: the site's numeric ID (from the
// state's `from`), and a text part.
inline constexpr char kRuleIdentityDescription[] =
    "The identifier of the security rule, e.g. api.acl.blacklisted_ips.";
tf::IdentityAttribute SiteIdentity(const char* from = "site_id");
tf::IdentityAttribute TextIdentity(const char* name, const char* from, const char* description);

// An optional text attribute holding a comma-separated list, whose item
// order does not count (suppressEquivalentStringDiffs).
tf::Attribute CommaListAttribute(const char* name, const char* description);

// A computed attribute (read-only); `elem` holds the element attributes of a
// kObjectList.
tf::Attribute ComputedAttribute(const char* name, tf::ValueType type, const char* description,
                                std::vector<tf::Attribute> elem = {});

// The service's code for a site it no longer knows.
inline constexpr int64_t kSiteGoneCode = 9413;

// Whether an answer (a record that may come back beside the call's error)
// says the site is gone: its `res` is 9413, an integer member or a JSON
// number. A text "9413" does not count.
template <class Rec>
bool SiteGone(const std::optional<Rec>& rec) {
  if (!rec) return false;
  if constexpr (std::is_integral_v<decltype(rec->Res)>) {
    return rec->Res == kSiteGoneCode;
  } else {
    return rec->Res.is_number() && rec->Res == kSiteGoneCode;
  }
}

// The same for operations that read `res` as a code text: the number or the
// text "9413".
template <class Rec>
bool SiteGoneByCode(const std::optional<Rec>& rec) {
  return rec && CodeText(rec->Res) == std::to_string(kSiteGoneCode);
}

// Ends a read whose site is gone: logs "[INFO] Tessaro Site ID <site_id> has
// already been deleted: <error text>" and sets the resource ID to "", which
// drops the resource from the state. Returns the read's result, success.
base::Status DropGoneSite(tf::ResourceData& d, const std::string& site_id,
                          const base::Status& error);

// Ends a read that did not find its object: logs `log_fmt` ("... ID %s for
// Site ID %d has already been deleted: %s\n") with the object's ID, the site
// ID and an empty text (the call succeeded, so there is no error text), and
// sets the resource ID to "". Returns the read's result, success.
base::Status DropGoneObject(tf::ResourceData& d, const char* log_fmt, const std::string& id,
                            int64_t site_id);

}  // namespace tessaro
