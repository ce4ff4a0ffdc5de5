// Vorn Rules over the version 2 API: JSON bodies, the credentials in the
// query string, success only on HTTP status 200.
//
// The query string carries the API key, so no text built here names the full
// URL: the transport's failure text names it without the query, and the
// check of a URL before sending does the same.
#include "tessaro/api/vorn_rule.h"

#include <memory>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "base/format.h"
#include "base/log.h"
#include "net/client.h"
#include "net/url.h"
#include "tessaro/api/client.h"

namespace tessaro {

namespace {

// One operation as data. Every format takes the operation's identifying
// arguments in the same order (rule ID, then site ID; add has the site ID
// only); the status format has the status code before them.
struct V2Operation {
  const char* method;
  const char* info;
  const char* debug;
  const char* prepare;  // nullptr: the operation has no separate building step
  const char* no_answer;
  const char* status;
  const char* parse;  // nullptr: the answer is not decoded
};

const V2Operation kAdd = {
    "POST",
    "[INFO] Adding Tessaro Vorn Rule for Site ID %s\n",
    "[DEBUG] Tessaro Add Vorn Rule JSON response: %s\n",
    nullptr,
    "Error from Tessaro service when adding Vorn Rule for Site ID %s: %s",
    "Error status code %d from Tessaro service when adding Vorn Rule for Site ID %s: %s",
    "Error parsing Vorn Rule JSON response for Site ID %s: %s\nresponse: %s",
};
const V2Operation kRead = {
    "GET",
    "[INFO] Getting Tessaro Vorn Rule %d for Site ID %s\n",
    "[DEBUG] Tessaro Read Vorn Rule JSON response: %s\n",
    nullptr,
    "Error from Tessaro service when reading Vorn Rule %d for Site ID %s: %s",
    "Error status code %d from Tessaro service when reading Vorn Rule %d for Site ID %s: %s",
    "Error parsing Vorn Rule %d JSON response for Site ID %s: %s\nresponse: %s",
};
const V2Operation kUpdate = {
    "PUT",
    "[INFO] Updating Tessaro Vorn Rule %d for Site ID %s\n",
    "[DEBUG] Tessaro Update Vorn Rule JSON response: %s\n",
    "Error preparing HTTP PUT for updating Vorn Rule %d for Site ID %s: %s",
    "Error from Tessaro service when updating Vorn Rule %d for Site ID %s: %s",
    "Error status code %d from Tessaro service when updating Vorn Rule %d for Site ID %s: %s",
    "Error parsing Vorn Rule %d JSON response for Site ID %s: %s\nresponse: %s",
};
const V2Operation kDelete = {
    "DELETE",
    "[INFO] Deleting Tessaro Vorn Rule %d for Site ID %s\n",
    "[DEBUG] Tessaro Delete Vorn Rule JSON response: %s\n",
    "Error preparing HTTP DELETE for deleting Vorn Rule %d for Site ID %s: %s",
    "Error from Tessaro service when deleting Vorn Rule %d for Site ID %s: %s",
    "Error status code %d from Tessaro service when deleting Vorn Rule %d for Site ID %s: %s",
    nullptr,
};

std::string Credentials(const Config& c) {
  return "?api_id=" + net::PercentEncode(c.APIID.Reveal()) +
         "&api_key=" + net::PercentEncode(c.APIKey.Reveal());
}

std::string RulesURL(const Config& c, const std::string& site_id) {
  return c.VornRuleBaseURL + "/sites/" + net::PercentEncode(site_id) + "/rules" + Credentials(c);
}

std::string RuleURL(const Config& c, const std::string& site_id, int64_t rule_id) {
  return c.VornRuleBaseURL + "/sites/" + net::PercentEncode(site_id) + "/rules/" +
         std::to_string(rule_id) + Credentials(c);
}

// Building a request: the URL must parse. The reason names the URL without
// its query.
base::Status CheckURL(const std::string& url) {
  base::Result<net::ParsedUrl> parsed = net::ParseUrl(url);
  if (!parsed.ok()) {
    return base::Status::Error(
        base::Format("parse %s: %s", base::Quote(net::WithoutQuery(url)), parsed.error()));
  }
  return {};
}

struct Exchanged {
  int64_t status = 0;  // 0 when no answer arrived
  std::string body;
  base::Status error;
};

// Sends the request and tests the status code; the answer line is written
// for every answer, before the test.
template <class... Ids>
Exchanged Exchange(const Client& c, const V2Operation& op, net::HttpRequest req, const Ids&... ids) {
  req.method = op.method;
  if (op.prepare != nullptr) {
    base::Status st = CheckURL(req.url);
    if (!st.ok())
      return {0, "", base::Status::Error(base::Format(op.prepare, ids..., st.message()))};
  }
  base::Result<net::HttpResponse> resp = c.http().Do(req);
  if (!resp.ok()) {
    return {0, "", base::Status::Error(base::Format(op.no_answer, ids..., resp.error()))};
  }
  base::Logf(op.debug, resp->body);
  int64_t code = resp->status;
  if (code != 200) {
    return {code, resp->body,
            base::Status::Error(base::Format(op.status, code, ids..., resp->body))};
  }
  return {code, std::move(resp->body), {}};
}

template <class... Ids>
base::Result<VornRuleWithID> DecodeRule(const V2Operation& op, const std::string& body,
                                        const Ids&... ids) {
  base::Result<VornRuleWithID> rule = DecodeRecord<VornRuleWithID>(body);
  if (!rule.ok()) return base::Status::Error(base::Format(op.parse, ids..., rule.error(), body));
  return rule;
}

base::Result<std::string> Marshal(const VornRule& rule) {
  base::Result<std::string> text = MarshalVornRule(rule);
  if (!text.ok()) return base::Status::Error("Failed to JSON marshal VornRule: " + text.error());
  return text;
}

// Zero members are left out of the JSON text, except these three.
bool AlwaysWritten(const char* key) {
  std::string_view k(key);
  return k == "name" || k == "action" || k == "filter";
}

}  // namespace

base::Result<std::string> MarshalVornRule(const VornRule& rule) {
  Json j = Json::object();
  std::apply(
      [&](const auto&... f) {
        auto put = [&](const auto& fd) {
          const auto& v = rule.*(fd.member);
          if (v == std::remove_cvref_t<decltype(v)>{} && !AlwaysWritten(fd.key)) return;
          j[fd.key] = v;
        };
        (put(f), ...);
      },
      RecordFields<VornRule>::fields());
  try {
    return j.dump(-1, ' ', false, Json::error_handler_t::replace);
  } catch (const std::exception& e) {
    return base::Status::Error(e.what());
  }
}

base::Result<VornRuleWithID> Client::AddVornRule(const std::string& site_id,
                                                 const VornRule& rule) const {
  base::Logf(kAdd.info, site_id);
  base::Result<std::string> body = Marshal(rule);
  if (!body.ok()) return body.status();
  net::HttpRequest req;
  req.url = RulesURL(config(), site_id);
  req.body = std::move(body).value();
  req.headers = {{"Content-Type", "application/json"}};
  Exchanged ex = Exchange(*this, kAdd, std::move(req), site_id);
  if (!ex.error.ok()) return ex.error;
  return DecodeRule(kAdd, ex.body, site_id);
}

VornRuleRead Client::ReadVornRule(const std::string& site_id, int64_t rule_id) const {
  base::Logf(kRead.info, rule_id, site_id);
  net::HttpRequest req;
  req.url = RuleURL(config(), site_id, rule_id);
  Exchanged ex = Exchange(*this, kRead, std::move(req), rule_id, site_id);
  if (!ex.error.ok()) return {std::nullopt, ex.status, ex.error};
  base::Result<VornRuleWithID> rule = DecodeRule(kRead, ex.body, rule_id, site_id);
  if (!rule.ok()) return {std::nullopt, ex.status, rule.status()};
  return {std::move(rule).value(), ex.status, {}};
}

base::Result<VornRuleWithID> Client::UpdateVornRule(const std::string& site_id, int64_t rule_id,
                                                    const VornRule& rule) const {
  base::Logf(kUpdate.info, rule_id, site_id);
  base::Result<std::string> body = Marshal(rule);
  if (!body.ok()) return body.status();
  net::HttpRequest req;  // no Content-Type: the service takes the PUT body as JSON
  req.url = RuleURL(config(), site_id, rule_id);
  req.body = std::move(body).value();
  Exchanged ex = Exchange(*this, kUpdate, std::move(req), rule_id, site_id);
  if (!ex.error.ok()) return ex.error;
  return DecodeRule(kUpdate, ex.body, rule_id, site_id);
}

VornRuleDelete Client::DeleteVornRule(const std::string& site_id, int64_t rule_id) const {
  base::Logf(kDelete.info, rule_id, site_id);
  net::HttpRequest req;
  req.url = RuleURL(config(), site_id, rule_id);
  Exchanged ex = Exchange(*this, kDelete, std::move(req), rule_id, site_id);
  return {ex.status, std::move(ex.error)};
}

}  // namespace tessaro
