// tessaro_vorn_rule: one custom rule of a site. The resource ID is the
// service's rule ID in decimal; the site is the `site_id` attribute. A rule
// cannot move: a change of `site_id` is a replacement. Every other change
// goes through the update, which does not read back.
#include <variant>

#include "base/format.h"
#include "tessaro/api/client.h"
#include "tessaro/api/site.h"
#include "tessaro/api/vorn_rule.h"
#include "tessaro/provider.h"
#include "tessaro/resource_common.h"

namespace tessaro {

namespace {

using Member = std::variant<std::string VornRule::*, int64_t VornRule::*, bool VornRule::*>;

// Each attribute and the rule member it maps to; `site_id` only addresses
// the rule and is declared apart.
struct RuleAttribute {
  const char* name;
  Member member;
  bool required;
  const char* description;
};

const RuleAttribute kRuleAttributes[] = {
    {"name", &VornRule::Name, true, "Rule name"},
    {"action", &VornRule::Action, true,
     "Rule action. See the detailed descriptions in the API documentation. Possible values: "
     "`RULE_ACTION_REDIRECT`, `RULE_ACTION_SIMPLIFIED_REDIRECT`, `RULE_ACTION_REWRITE_URL`, "
     "`RULE_ACTION_REWRITE_HEADER`, `RULE_ACTION_REWRITE_COOKIE`, `RULE_ACTION_DELETE_HEADER`, "
     "`RULE_ACTION_DELETE_COOKIE`, `RULE_ACTION_RESPONSE_REWRITE_HEADER`, "
     "`RULE_ACTION_RESPONSE_DELETE_HEADER`, `RULE_ACTION_RESPONSE_REWRITE_RESPONSE_CODE`, "
     "`RULE_ACTION_FORWARD_TO_DC`, `RULE_ACTION_ALERT`, `RULE_ACTION_BLOCK`, "
     "`RULE_ACTION_BLOCK_USER`, `RULE_ACTION_BLOCK_IP`, `RULE_ACTION_RETRY`, "
     "`RULE_ACTION_INTRUSIVE_HTML`, `RULE_ACTION_CAPTCHA`, `RULE_ACTION_RATE`, "
     "`RULE_ACTION_CUSTOM_ERROR_RESPONSE`"},
    {"filter", &VornRule::Filter, true,
     "The filter defines the conditions that trigger the rule action. For action "
     "`RULE_ACTION_SIMPLIFIED_REDIRECT` filter is not relevant. For other actions, if left "
     "empty, the rule is always run."},
    {"response_code", &VornRule::ResponseCode, false,
     "For `RULE_ACTION_REDIRECT` or `RULE_ACTION_SIMPLIFIED_REDIRECT` rule's response code, "
     "valid values are `302`, `301`, `303`, `307`, `308`. For "
     "`RULE_ACTION_RESPONSE_REWRITE_RESPONSE_CODE` rule's response code, valid values are all "
     "3-digits numbers. For `RULE_ACTION_CUSTOM_ERROR_RESPONSE`, valid values are `400`, `401`, "
     "`402`, `403`, `404`, `405`, `406`, `407`, `408`, `409`, `410`, `411`, `412`, `413`, `414`, "
     "`415`, `416`, `417`, `419`, `420`, `422`, `423`, `424`, `500`, `501`, `502`, `503`, `504`, "
     "`505`, `507`."},
    {"add_missing", &VornRule::AddMissing, false,
     "Add cookie or header if it doesn't exist (Rewrite cookie rule only)."},
    {"from", &VornRule::From, false,
     "Pattern to rewrite. For `RULE_ACTION_REWRITE_URL` - Url to rewrite. For "
     "`RULE_ACTION_REWRITE_HEADER` and `RULE_ACTION_RESPONSE_REWRITE_HEADER` - Header value to "
     "rewrite. For `RULE_ACTION_REWRITE_COOKIE` - Cookie value to rewrite."},
    {"to", &VornRule::To, false,
     "Pattern to change to. `RULE_ACTION_REWRITE_URL` - Url to change to. "
     "`RULE_ACTION_REWRITE_HEADER` and `RULE_ACTION_RESPONSE_REWRITE_HEADER` - Header value to "
     "change to. `RULE_ACTION_REWRITE_COOKIE` - Cookie value to change to."},
    {"rewrite_name", &VornRule::RewriteName, false,
     "Name of cookie or header to rewrite. Applies only for `RULE_ACTION_REWRITE_COOKIE`, "
     "`RULE_ACTION_REWRITE_HEADER` and `RULE_ACTION_RESPONSE_REWRITE_HEADER`."},
    {"dc_id", &VornRule::DCID, false,
     "Data center to forward request to. Applies only for `RULE_ACTION_FORWARD_TO_DC`."},
    {"rate_context", &VornRule::RateContext, false,
     "The context of the rate counter. Possible values `IP` or `Session`. Applies only to rules "
     "using `RULE_ACTION_RATE`."},
    {"rate_interval", &VornRule::RateInterval, false,
     "The interval in seconds of the rate counter. Possible values is a multiple of `10`; "
     "minimum `10` and maximum `300`. Applies only to rules using `RULE_ACTION_RATE`."},
    {"error_type", &VornRule::ErrorType, false,
     "The error that triggers the rule. `error.type.all` triggers the rule regardless of the "
     "error type. Applies only for `RULE_ACTION_CUSTOM_ERROR_RESPONSE`. Possible values: "
     "`error.type.all`, `error.type.connection_timeout`, `error.type.access_denied`, "
     "`error.type.parse_req_error`, `error.type.parse_resp_error`, "
     "`error.type.connection_failed`, `error.type.deny_and_retry`, `error.type.ssl_failed`, "
     "`error.type.deny_and_captcha`, `error.type.2fa_required`, `error.type.no_ssl_config`, "
     "`error.type.no_ipv6_config`."},
    {"error_response_format", &VornRule::ErrorResponseFormat, false,
     "The format of the given error response in the error_response_data field. Applies only "
     "for `RULE_ACTION_CUSTOM_ERROR_RESPONSE`. Possible values: `json`, `xml`."},
    {"error_response_data", &VornRule::ErrorResponseData, false,
     "The response returned when the request matches the filter and is blocked. Applies only "
     "for `RULE_ACTION_CUSTOM_ERROR_RESPONSE`."},
};

// The value type follows from the member's type.
const tf::ValueType kTypeOf[] = {tf::ValueType::kString, tf::ValueType::kInt, tf::ValueType::kBool};

std::vector<tf::Attribute> Attributes() {
  std::vector<tf::Attribute> attrs = {
      {.name = "site_id",
       .type = tf::ValueType::kString,
       .required = true,
       .force_new = true,
       .description = "Numeric identifier of the site to operate on."},
  };
  for (const RuleAttribute& a : kRuleAttributes) {
    attrs.push_back({.name = a.name,
                     .type = kTypeOf[a.member.index()],
                     .required = a.required,
                     .optional = !a.required,
                     .description = a.description});
  }
  return attrs;
}

// Every member is filled from its attribute, whatever the action is.
VornRule BuildRule(const tf::ResourceData& d) {
  VornRule rule;
  for (const RuleAttribute& a : kRuleAttributes) {
    std::visit(
        [&](auto m) {
          using T = std::remove_reference_t<decltype(rule.*m)>;
          rule.*m = std::get<T>(d.Get(a.name));
        },
        a.member);
  }
  return rule;
}

void SetRule(tf::ResourceData& d, const VornRule& rule) {
  for (const RuleAttribute& a : kRuleAttributes) {
    std::visit([&](auto m) { d.Set(a.name, tf::AttrValue(rule.*m)); }, a.member);
  }
}

base::Result<int64_t> RuleID(const tf::ResourceData& d) {
  int64_t id = 0;
  if (!base::ParseInt64(d.Id(), &id)) {
    return base::Status::Error(
        base::Format("parsing rule ID %s: not a decimal integer", base::Quote(d.Id())));
  }
  return id;
}

base::Status resourceVornRuleRead(tf::ResourceData& d, const tf::Meta& meta) {
  base::Result<int64_t> id = RuleID(d);
  if (!id.ok()) return id.status();
  VornRuleRead read = ClientOf(meta).ReadVornRule(d.GetString("site_id"), *id);
  if (read.status == 404) {  // the rule is gone
    d.SetId("");
    return {};
  }
  if (!read.error.ok()) return read.error;
  SetRule(d, *read.rule);
  return {};
}

base::Status resourceVornRuleCreate(tf::ResourceData& d, const tf::Meta& meta) {
  base::Result<VornRuleWithID> added =
      ClientOf(meta).AddVornRule(d.GetString("site_id"), BuildRule(d));
  if (!added.ok()) return added.status();
  d.SetId(std::to_string(added->RuleID));
  return resourceVornRuleRead(d, meta);
}

// The answer is not used and nothing is read back: the state keeps the
// planned values until the next refresh.
base::Status resourceVornRuleUpdate(tf::ResourceData& d, const tf::Meta& meta) {
  VornRule rule = BuildRule(d);
  base::Result<int64_t> id = RuleID(d);
  if (!id.ok()) return id.status();
  return ClientOf(meta).UpdateVornRule(d.GetString("site_id"), *id, rule).status();
}

// Whether the service no longer knows the site: its status answers 9413.
bool SiteIsGone(const tf::Meta& meta, const std::string& site_id) {
  int64_t id = 0;
  return base::ParseInt64(site_id, &id) &&
         SiteGone(ClientOf(meta).SiteStatus("vorn-rule-delete", id).record);
}

// A 404 stays an error while the site is there; a site that is gone took its
// rules along, which the version 2 answer does not tell apart, so the site's
// status decides.
base::Status resourceVornRuleDelete(tf::ResourceData& d, const tf::Meta& meta) {
  base::Result<int64_t> id = RuleID(d);
  if (!id.ok()) return id.status();
  std::string site_id = d.GetString("site_id");
  VornRuleDelete del = ClientOf(meta).DeleteVornRule(site_id, *id);
  if (del.status == 404 && SiteIsGone(meta, site_id)) return DropGoneSite(d, site_id, del.error);
  if (!del.error.ok()) return del.error;
  d.SetId("");
  return {};
}

// Import ID site_id/rule_id: site_id set, the rule ID becomes the resource
// ID; the read that follows fills the rest.
base::Result<std::vector<tf::ResourceData>> resourceVornRuleImport(tf::ResourceData& d,
                                                                   const tf::Meta&) {
  return ImportPath(d, {"site_id"}, "site_id/rule_id");
}

}  // namespace

tf::Resource resourceVornRule() {
  return tf::Resource{
      .attributes = Attributes(),
      .create = resourceVornRuleCreate,
      .read = resourceVornRuleRead,
      .update = resourceVornRuleUpdate,
      .del = resourceVornRuleDelete,
      .importer = tf::Importer{.state = resourceVornRuleImport},
      .identity =
          tf::Identity{.attributes = {SiteIdentity(),
                                      TextIdentity("rule_id", "id",
                                                   "Identifier of the Vorn Rule at the service.")}},
  };
}

}  // namespace tessaro
