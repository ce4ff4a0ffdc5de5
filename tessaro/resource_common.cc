/*
 * Turns import IDs into attributes, builds schema and identity entries that resources have in
 * common, and ends reads whose object is gone. An import runs from the raw resource ID through
 * SplitImportID, which checks its shape, to attributes set on the ResourceData, and comes back as
 * a one-element vector. The Drop functions signal removal by an empty resource ID together with a
 * success status, so callers return their result directly.
 */
#include "tessaro/resource_common.h"

#include <algorithm>

#include "base/format.h"
#include "base/log.h"
#include "tessaro/diff_suppress_funcs.h"

namespace tessaro {

base::Result<std::vector<std::string>> SplitImportID(const std::string& id,
                                                     std::initializer_list<size_t> counts,
                                                     const char* expected) {
  std::vector<std::string> parts = base::Split(id, "/");
  // With `counts` {2}, "7/8" passes; "7" and "7/8/9" fail on the count, and "7/" on its empty
  // second part.
  bool well_formed =
      std::find(counts.begin(), counts.end(), parts.size()) != counts.end() &&
      std::none_of(parts.begin(), parts.end(), [](const std::string& p) { return p.empty(); });
  if (!well_formed) {
    return base::Status::Error(
        base::Format("unexpected format of ID (%s), expected %s", base::Quote(id), expected));
  }
  return parts;
}

base::Result<std::vector<std::string>> ImportSiteRuleParts(tf::ResourceData& d,
                                                           std::initializer_list<size_t> counts,
                                                           const char* site_id_error_fmt) {
  base::Result<std::vector<std::string>> parts = SplitImportID(d.Id(), counts, "site_id/rule_id");
  if (!parts.ok()) return parts;
  // The number is parsed before anything is set, so a bad site ID leaves `d` as it was. `site_id`
  // is stored as an integer here, while ImportPath stores it as text.
  int64_t site_id = 0;
  if (!base::ParseInt64((*parts)[0], &site_id)) {
    return base::Status::Error(base::Format(site_id_error_fmt, base::Quote((*parts)[0])));
  }
  d.Set("site_id", site_id);
  d.Set("rule_id", (*parts)[1]);
  return parts;
}

base::Result<std::vector<tf::ResourceData>> ImportSiteRule(tf::ResourceData& d, const tf::Meta&) {
  base::Result<std::vector<std::string>> parts =
      ImportSiteRuleParts(d, {2}, "cannot parse site_id %s as a 64-bit decimal integer");
  if (!parts.ok()) return parts.status();
  return std::vector<tf::ResourceData>{d};
}

base::Result<std::vector<tf::ResourceData>> ImportPath(tf::ResourceData& d,
                                                       std::initializer_list<const char*> attrs,
                                                       const char* expected) {
  base::Result<std::vector<std::string>> parts =
      SplitImportID(d.Id(), {attrs.size() + 1}, expected);
  if (!parts.ok()) return parts.status();
  // With `attrs` {"site_id", "dc_id"} and the ID "7/8/9", the loop sets "7" and "8" and leaves `i`
  // at 2, the index of the resource ID "9". The count check above guarantees that this last part
  // exists.
  size_t i = 0;
  for (const char* attr : attrs) d.Set(attr, (*parts)[i++]);
  d.SetId((*parts)[i]);
  return std::vector<tf::ResourceData>{d};
}

tf::IdentityAttribute SiteIdentity(const char* from) {
  return {.name = "site_id",
          .type = tf::ValueType::kInt,
          .from = from,
          .description = "Numeric identifier of the site."};
}

tf::IdentityAttribute TextIdentity(const char* name, const char* from, const char* description) {
  return {.name = name, .type = tf::ValueType::kString, .from = from, .description = description};
}

tf::Attribute CommaListAttribute(const char* name, const char* description) {
  return {.name = name,
          .type = tf::ValueType::kString,
          .optional = true,
          .description = description,
          .diff_suppress = suppressEquivalentStringDiffs};
}

tf::Attribute ComputedAttribute(const char* name, tf::ValueType type, const char* description,
                                std::vector<tf::Attribute> elem) {
  return {.name = name,
          .type = type,
          .computed = true,
          .description = description,
          .elem = std::move(elem)};
}

base::Status DropGoneSite(tf::ResourceData& d, const std::string& site_id,
                          const base::Status& error) {
  // The error ends here: it reaches the log only, since returning it would fail the operation
  // instead of dropping the resource.
  base::Logf("[INFO] Tessaro Site ID %s has already been deleted: %s\n", site_id, error.message());
  d.SetId("");
  return {};
}

base::Status DropGoneObject(tf::ResourceData& d, const char* log_fmt, const std::string& id,
                            int64_t site_id) {
  // The arguments must match the caller's format in order: text, integer, text.
  base::Logf(log_fmt, id, site_id, "");
  d.SetId("");
  return {};
}

}  // namespace tessaro
