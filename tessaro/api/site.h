// Answer records of the site operations. SiteStatusResponse is the full
// description of a site; the rule-configuring and exception-editing calls
// answer with it too.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "base/status.h"
#include "tessaro/api/account.h"
#include "tessaro/api/record.h"

namespace tessaro {

// Answer to AddSite. `SiteID` is the ID of the new site, which the later calls on that site take.
struct SiteAddResponse {
  int64_t SiteID = 0;
  // A plain integer, so an answer that gives "res" as text is a parse error here;
  // SiteStatusResponse holds it as Dynamic and takes both forms.
  int64_t Res = 0;
};

// Answer to UpdateSite. It has the same members as SiteAddResponse, and the same strict "res": the
// text "0" in place of the number 0 fails the call.
struct SiteUpdateResponse {
  int64_t SiteID = 0;
  int64_t Res = 0;
};

// Decoded so that CallV1 can work on a typed answer; DeleteSite returns the status alone, so its
// callers do not see these members.
struct SiteDeleteResponse {
  int64_t Res = 0;
  std::string ResMessage;
};

// One DNS record the user must create ("dns" and "original_dns").
struct DNSInstruction {
  std::string DNSRecordName;
  std::string SetTypeTo;  // "A", "CNAME", ...
  // One instruction may carry several values for the same name, such as the two addresses of an
  // "A" record.
  std::vector<std::string> SetDataTo;
};

// A URL together with the way it is compared, for example "/admin" with "EQUALS" or "/old" with
// "PREFIX". `Value` alone does not tell which requests are meant.
struct RuleURL {
  std::string Value;
  std::string Pattern;
};

// Places given as codes, for example the country "AQ" and the continent "AN". Both ACL rules and
// exception values use it, and either list may be empty when the answer names only the other.
struct RuleGeo {
  std::vector<std::string> Countries;
  std::vector<std::string> Continents;
};

// One criterion of an exception. The struct has room for every kind, and `ID` tells which member
// to read: "api.rule_exception_type.url" comes with `Urls`, "api.rule_exception_type.client_ip"
// with `Ips`, "api.rule_exception_type.country" with `Geo`. The members the answer leaves out stay
// empty.
struct ExceptionValue {
  std::string ID;
  std::string Name;
  std::vector<std::string> Ips;
  std::vector<RuleURL> Urls;
  RuleGeo Geo;
  std::vector<std::string> ClientApps;
  std::vector<std::string> ClientAppTypes;
  std::vector<std::string> Parameters;
  std::vector<std::string> UserAgents;
};

// An exception to a WAF or ACL rule.
struct RuleException {
  // A single exception can combine kinds, for example one value with URLs and another with IPs.
  std::vector<ExceptionValue> Values;
  // A number, whereas rules and exception values have text IDs; an answer with "5" in quotes fails
  // to decode.
  int64_t ID = 0;
};

// One WAF rule of whatever kind, told apart by `ID`. Members that belong to another kind keep
// their defaults, so look at `ID` before reading a flag or a threshold: a false or a 0 may mean
// that the answer did not contain it.
struct WAFRule {
  std::string Action;
  std::string ActionText;
  std::string ID;  // e.g. "api.threats.sql_injection"
  std::string Name;
  // This flag and the next come with the rule "api.threats.bot_access_control".
  bool BlockBadBots = false;
  bool ChallengeSuspectedBots = false;
  // The activation mode, its text and the traffic threshold come with the rule "api.threats.ddos".
  // The mode is an identifier such as "api.threats.ddos.activation_mode.auto", and the text its
  // readable form, "Auto".
  std::string ActivationMode;
  std::string ActivationModeText;
  int64_t DdosTrafficThreshold = 0;
  std::vector<RuleException> Exceptions;
};

// One access rule, again with a single struct for all kinds: "api.acl.blacklisted_ips" comes with
// `Ips`, "api.acl.blacklisted_countries" with `Geo` and "api.acl.blacklisted_urls" with `Urls`.
struct ACLRule {
  std::vector<std::string> Ips;
  std::string ID;  // e.g. "api.acl.blacklisted_ips"
  std::string Name;
  RuleGeo Geo;
  std::vector<RuleURL> Urls;
  std::vector<RuleException> Exceptions;
};

// Wraps the list because the answer nests it under its own "rules" key. The level also shows in
// decoding errors, as in "security.waf.rules[0].exceptions[0].id".
struct WAFRules {
  std::vector<WAFRule> Rules;
};

// The same wrapper for the access rules, found under "security.acls.rules".
struct ACLRules {
  std::vector<ACLRule> Rules;
};

struct SiteSecurity {
  WAFRules Waf;
  ACLRules Acls;
};

// `ID` is the identifier to compare, such as "api.seal_location.none"; `Name` is display text and
// may carry stray spaces.
struct SiteSealLocation {
  std::string ID;
  std::string Name;
};

struct SSLOriginServer {
  bool Detected = false;
  std::string DetectionStatus;
};

struct SSLGeneratedCertificate {
  // The elements are kept as Dynamic, so their JSON type is not checked when decoding; a reader
  // has to look at the type. Names such as "*.example.com" arrive as text.
  std::vector<Dynamic> San;
};

struct SiteSSL {
  SSLOriginServer OriginServer;
  SSLGeneratedCertificate GeneratedCertificate;
};

// The service spells "shouldSuggestApplicatons" so.
struct DualFactorSettings {
  std::vector<Dynamic> SpecificUsers;
  bool Enabled = false;
  std::vector<Dynamic> CustomAreas;
  std::vector<Dynamic> CustomAreasExceptions;
  bool AllowAllUsers = false;
  bool ShouldSuggestApplicatons = false;
  std::vector<std::string> AllowedMedia;
  bool ShouldSendLoginNotifications = false;
  int64_t Version = 0;
};

// Stands apart from DualFactorSettings although several settings look alike: the answer sends both
// objects, under different keys and with different spellings, and nothing here copies a value from
// one to the other.
struct LoginProtectSettings {
  bool Enabled = false;
  std::vector<Dynamic> SpecificUsersList;
  bool SendLpNotifications = false;
  bool AllowAllUsers = false;
  // Short codes such as "ga" and "sms".
  std::vector<std::string> AuthenticationMethods;
  std::vector<Dynamic> Urls;
  std::vector<Dynamic> URLPatterns;
};

struct CachingRules {
  std::vector<Dynamic> NeverCacheResources;
  std::vector<Dynamic> AlwaysCacheResources;
};

// The service sends both "compress_jpeg" and "compress_jepg", both
// "prefer_last_modified" and "perfer_last_modified".
struct PerformanceSettings {
  CachingRules AdvancedCachingRules;
  // SiteStatusResponse has a member of the same name at the top level. The two are decoded from
  // separate keys, and nothing here keeps them equal.
  std::string AccelerationLevel;
  bool AsyncValidation = false;
  bool MinifyJavascript = false;
  bool MinifyCSS = false;
  bool MinifyStaticHTML = false;
  bool CompressJpeg = false;
  // Each spelling has its own field, filled from its own key alone, so reading one says nothing
  // about the other. The same goes for the two "last modified" fields below.
  bool CompressJepg = false;
  bool ProgressiveImageRendering = false;
  bool AggressiveCompression = false;
  bool CompressPng = false;
  bool OnTheFlyCompression = false;
  bool TCPPrePooling = false;
  bool ComplyNoCache = false;
  bool ComplyVary = false;
  bool UseShortestCaching = false;
  bool PerferLastModified = false;
  bool PreferLastModified = false;
  bool DisableClientSideCaching = false;
  bool Cache300X = false;
  std::vector<Dynamic> CacheHeaders;
};

// Decoding starts from these defaults and fills in the members the answer contains, so a short
// answer such as one with just "res" and "domain" is valid and leaves the rest at zero, false or
// empty. A member of the wrong type, however deeply nested, fails the whole record.
struct SiteStatusResponse {
  int64_t SiteID = 0;
  std::string Status;
  std::string Domain;
  std::string RefID;
  int64_t AccountID = 0;
  std::string AccelerationLevel;
  // Needs 64 bits: a value like 1540000000000 does not fit in 32. It must come as a JSON number,
  // since quoted digits are a parse error.
  int64_t SiteCreationDate = 0;
  std::vector<std::string> Ips;
  std::vector<DNSInstruction> DNS;
  std::vector<DNSInstruction> OriginalDNS;
  std::vector<Dynamic> Warnings;
  // A text and not a flag, with values such as "active"; UpdateSite changes it through the
  // parameter of the same name, for instance to "bypass".
  std::string Active;
  bool SupportAllTLSVersions = false;
  bool WildcardSanForNewSites = false;  // a boolean here, a string in the account answer
  bool NakedDomainSanForNewWwwSites = false;
  // Elements are kept as Dynamic, for example an object like {"code": 1}.
  std::vector<Dynamic> AdditionalErrors;
  std::string DisplayName;
  SiteSecurity Security;
  SiteSealLocation SealLocation;
  SiteSSL Ssl;
  DualFactorSettings SiteDualFactorSettings;
  LoginProtectSettings LoginProtect;
  PerformanceSettings PerformanceConfiguration;
  int64_t ExtendedDdos = 0;
  // Text here, while RuleException::ID is a number.
  std::string ExceptionID;
  Dynamic Res;  // a number or a text, as the service sends it
  std::string ResMessage;
  AnswerDebugInfo DebugInfo;
};

// One page of the account's sites ("sites/list"): each element has the form
// of the "sites/status" answer. A page past the last holds none.
struct SiteListResponse {
  Dynamic Res;
  std::string ResMessage;
  // In the order of the answer. One element that does not decode fails the whole page, and the
  // error gives its index from 0, as in "sites[0].site_id".
  std::vector<SiteStatusResponse> Sites;
  AnswerDebugInfo DebugInfo;
};

// The largest page "sites/list" serves.
inline constexpr int64_t kSitesPageMax = 100;

// ForEachSite takes the client by reference, so a declaration is enough and this header does not
// have to include client.h.
class Client;

// Walks the account's sites page by page, in the service's order, handing
// each site to `yield`; only one page is held at a time. `yield` returns
// false to stop: no further page is asked for. The walk ends after a page
// that holds fewer than `page_size` sites (an empty one included), so a
// full last page costs one more call, for the empty page behind it. Returns
// the error of the page that failed (sites before it have been yielded).
base::Status ForEachSite(const Client& client, int64_t page_size,
                         const std::function<bool(SiteStatusResponse& site)>& yield);

// These tables tie each JSON key to the member it fills. A member added to a struct but not listed
// in its table is not decoded and keeps its default, with no error to show for it. The keys must
// be spelled as the service sends them.
TESSARO_RECORD(SiteAddResponse, Field("site_id", &SiteAddResponse::SiteID),
               Field("res", &SiteAddResponse::Res));
TESSARO_RECORD(SiteUpdateResponse, Field("site_id", &SiteUpdateResponse::SiteID),
               Field("res", &SiteUpdateResponse::Res));
TESSARO_RECORD(SiteDeleteResponse, Field("res", &SiteDeleteResponse::Res),
               Field("res_message", &SiteDeleteResponse::ResMessage));

TESSARO_RECORD(DNSInstruction, Field("dns_record_name", &DNSInstruction::DNSRecordName),
               Field("set_type_to", &DNSInstruction::SetTypeTo),
               Field("set_data_to", &DNSInstruction::SetDataTo));
TESSARO_RECORD(RuleURL, Field("value", &RuleURL::Value), Field("pattern", &RuleURL::Pattern));
TESSARO_RECORD(RuleGeo, Field("countries", &RuleGeo::Countries),
               Field("continents", &RuleGeo::Continents));
// The keys for all kinds of exception stand in one table, which matches the single struct; none of
// them has to be present.
TESSARO_RECORD(ExceptionValue, Field("id", &ExceptionValue::ID),
               Field("name", &ExceptionValue::Name), Field("ips", &ExceptionValue::Ips),
               Field("urls", &ExceptionValue::Urls), Field("geo", &ExceptionValue::Geo),
               Field("client_apps", &ExceptionValue::ClientApps),
               Field("client_app_types", &ExceptionValue::ClientAppTypes),
               Field("parameters", &ExceptionValue::Parameters),
               Field("user_agents", &ExceptionValue::UserAgents));
TESSARO_RECORD(RuleException, Field("values", &RuleException::Values),
               Field("id", &RuleException::ID));
TESSARO_RECORD(WAFRule, Field("action", &WAFRule::Action),
               Field("action_text", &WAFRule::ActionText), Field("id", &WAFRule::ID),
               Field("name", &WAFRule::Name), Field("block_bad_bots", &WAFRule::BlockBadBots),
               Field("challenge_suspected_bots", &WAFRule::ChallengeSuspectedBots),
               Field("activation_mode", &WAFRule::ActivationMode),
               Field("activation_mode_text", &WAFRule::ActivationModeText),
               Field("ddos_traffic_threshold", &WAFRule::DdosTrafficThreshold),
               Field("exceptions", &WAFRule::Exceptions));
TESSARO_RECORD(ACLRule, Field("ips", &ACLRule::Ips), Field("id", &ACLRule::ID),
               Field("name", &ACLRule::Name), Field("geo", &ACLRule::Geo),
               Field("urls", &ACLRule::Urls), Field("exceptions", &ACLRule::Exceptions));
TESSARO_RECORD(WAFRules, Field("rules", &WAFRules::Rules));
TESSARO_RECORD(ACLRules, Field("rules", &ACLRules::Rules));
TESSARO_RECORD(SiteSecurity, Field("waf", &SiteSecurity::Waf), Field("acls", &SiteSecurity::Acls));
TESSARO_RECORD(SiteSealLocation, Field("id", &SiteSealLocation::ID),
               Field("name", &SiteSealLocation::Name));
// "detectionStatus" is in camel case although its neighbours use underscores. The service mixes
// both styles, so a key cannot be derived from the member's name.
TESSARO_RECORD(SSLOriginServer, Field("detected", &SSLOriginServer::Detected),
               Field("detectionStatus", &SSLOriginServer::DetectionStatus));
TESSARO_RECORD(SSLGeneratedCertificate, Field("san", &SSLGeneratedCertificate::San));
TESSARO_RECORD(SiteSSL, Field("origin_server", &SiteSSL::OriginServer),
               Field("generated_certificate", &SiteSSL::GeneratedCertificate));
// This object uses camel case throughout, while the similar login settings below use underscores.
TESSARO_RECORD(DualFactorSettings, Field("specificUsers", &DualFactorSettings::SpecificUsers),
               Field("enabled", &DualFactorSettings::Enabled),
               Field("customAreas", &DualFactorSettings::CustomAreas),
               Field("customAreasExceptions", &DualFactorSettings::CustomAreasExceptions),
               Field("allowAllUsers", &DualFactorSettings::AllowAllUsers),
               Field("shouldSuggestApplicatons", &DualFactorSettings::ShouldSuggestApplicatons),
               Field("allowedMedia", &DualFactorSettings::AllowedMedia),
               Field("shouldSendLoginNotifications",
                     &DualFactorSettings::ShouldSendLoginNotifications),
               Field("version", &DualFactorSettings::Version));
TESSARO_RECORD(LoginProtectSettings, Field("enabled", &LoginProtectSettings::Enabled),
               Field("specific_users_list", &LoginProtectSettings::SpecificUsersList),
               Field("send_lp_notifications", &LoginProtectSettings::SendLpNotifications),
               Field("allow_all_users", &LoginProtectSettings::AllowAllUsers),
               Field("authentication_methods", &LoginProtectSettings::AuthenticationMethods),
               Field("urls", &LoginProtectSettings::Urls),
               Field("url_patterns", &LoginProtectSettings::URLPatterns));
TESSARO_RECORD(CachingRules, Field("never_cache_resources", &CachingRules::NeverCacheResources),
               Field("always_cache_resources", &CachingRules::AlwaysCacheResources));
// Both spellings of the doubled settings are listed, each bound to its own member. Removing the
// one that looks misspelled would leave that member at false whatever the service sends.
TESSARO_RECORD(PerformanceSettings,
               Field("advanced_caching_rules", &PerformanceSettings::AdvancedCachingRules),
               Field("acceleration_level", &PerformanceSettings::AccelerationLevel),
               Field("async_validation", &PerformanceSettings::AsyncValidation),
               Field("minify_javascript", &PerformanceSettings::MinifyJavascript),
               Field("minify_css", &PerformanceSettings::MinifyCSS),
               Field("minify_static_html", &PerformanceSettings::MinifyStaticHTML),
               Field("compress_jpeg", &PerformanceSettings::CompressJpeg),
               Field("compress_jepg", &PerformanceSettings::CompressJepg),
               Field("progressive_image_rendering",
                     &PerformanceSettings::ProgressiveImageRendering),
               Field("aggressive_compression", &PerformanceSettings::AggressiveCompression),
               Field("compress_png", &PerformanceSettings::CompressPng),
               Field("on_the_fly_compression", &PerformanceSettings::OnTheFlyCompression),
               Field("tcp_pre_pooling", &PerformanceSettings::TCPPrePooling),
               Field("comply_no_cache", &PerformanceSettings::ComplyNoCache),
               Field("comply_vary", &PerformanceSettings::ComplyVary),
               Field("use_shortest_caching", &PerformanceSettings::UseShortestCaching),
               Field("perfer_last_modified", &PerformanceSettings::PerferLastModified),
               Field("prefer_last_modified", &PerformanceSettings::PreferLastModified),
               Field("disable_client_side_caching", &PerformanceSettings::DisableClientSideCaching),
               Field("cache300x", &PerformanceSettings::Cache300X),
               Field("cache_headers", &PerformanceSettings::CacheHeaders));
// Most keys use underscores, but "additionalErrors", "sealLocation" and "siteDualFactorSettings"
// do not. An element of a "sites/list" page is decoded through this same table, so a change here
// affects both calls.
TESSARO_RECORD(
    SiteStatusResponse, Field("site_id", &SiteStatusResponse::SiteID),
    Field("status", &SiteStatusResponse::Status), Field("domain", &SiteStatusResponse::Domain),
    Field("ref_id", &SiteStatusResponse::RefID),
    Field("account_id", &SiteStatusResponse::AccountID),
    Field("acceleration_level", &SiteStatusResponse::AccelerationLevel),
    Field("site_creation_date", &SiteStatusResponse::SiteCreationDate),
    Field("ips", &SiteStatusResponse::Ips), Field("dns", &SiteStatusResponse::DNS),
    Field("original_dns", &SiteStatusResponse::OriginalDNS),
    Field("warnings", &SiteStatusResponse::Warnings), Field("active", &SiteStatusResponse::Active),
    Field("support_all_tls_versions", &SiteStatusResponse::SupportAllTLSVersions),
    Field("wildcard_san_for_new_sites", &SiteStatusResponse::WildcardSanForNewSites),
    Field("naked_domain_san_for_new_www_sites", &SiteStatusResponse::NakedDomainSanForNewWwwSites),
    Field("additionalErrors", &SiteStatusResponse::AdditionalErrors),
    Field("display_name", &SiteStatusResponse::DisplayName),
    Field("security", &SiteStatusResponse::Security),
    Field("sealLocation", &SiteStatusResponse::SealLocation),
    Field("ssl", &SiteStatusResponse::Ssl),
    Field("siteDualFactorSettings", &SiteStatusResponse::SiteDualFactorSettings),
    Field("login_protect", &SiteStatusResponse::LoginProtect),
    Field("performance_configuration", &SiteStatusResponse::PerformanceConfiguration),
    Field("extended_ddos", &SiteStatusResponse::ExtendedDdos),
    Field("exception_id", &SiteStatusResponse::ExceptionID), Field("res", &SiteStatusResponse::Res),
    Field("res_message", &SiteStatusResponse::ResMessage),
    Field("debug_info", &SiteStatusResponse::DebugInfo));
// The page decoder takes the array under "sites" from its own stream and passes the other members,
// one at a time, through this table. A new plain member of the page therefore needs only a struct
// field and an entry here. The "sites" entry still serves when the value is not an array, such as
// null or an object.
TESSARO_RECORD(SiteListResponse, Field("res", &SiteListResponse::Res),
               Field("res_message", &SiteListResponse::ResMessage),
               Field("sites", &SiteListResponse::Sites),
               Field("debug_info", &SiteListResponse::DebugInfo));

// A "sites/list" page is decoded holding one site's parsed JSON at a time
// (site_list.cc); the rules and the outcome are those of every record.
template <>
base::Result<SiteListResponse> DecodeRecord<SiteListResponse>(std::string_view text);

}  // namespace tessaro
