/*
 * Holds the parts of the call pattern that do not depend on the record type, so that CallV1 in the
 * header stays a thin template. PostForm sends the request and hands back the raw answer; Passes
 * and ParseError then serve the steps after decoding.
 */
#include "tessaro/api/call.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "base/log.h"
#include "net/client.h"
#include "tessaro/api/client.h"

namespace tessaro {

std::optional<std::string> CodeText(const Dynamic& res) {
  if (res.is_string()) return res.get<std::string>();
  if (res.is_number_unsigned()) {
    uint64_t v = res.get<uint64_t>();
    // 9223372036854775808 is one past the largest int64 and has no code text.
    if (v > static_cast<uint64_t>(std::numeric_limits<int64_t>::max())) return std::nullopt;
    return std::to_string(v);
  }
  if (res.is_number_integer()) return std::to_string(res.get<int64_t>());
  if (res.is_number_float()) {
    // Truncated toward zero; -2^63 <= t < 2^63 is what an int64 holds.
    double t = std::trunc(res.get<double>());
    // Written as a negation so that NaN fails too; casting a value outside this range would be
    // undefined.
    if (!(t >= -9223372036854775808.0 && t < 9223372036854775808.0)) return std::nullopt;
    return std::to_string(static_cast<int64_t>(t));
  }
  return std::nullopt;  // missing, null, bool, object, list
}

namespace call_internal {

Posted PostForm(const Client& c, const V1Operation& op, const ErrorTexts& texts, Form fields) {
  // Added here, so callers pass only their own fields and the log line below never includes them.
  fields.emplace_back("api_id", c.config().APIID.Reveal());
  fields.emplace_back("api_key", c.config().APIKey.Reveal());
  net::HttpRequest req;
  req.method = "POST";
  req.url = base::Format("%s/%s", c.config().BaseURL, op.path);
  req.body = net::EncodeForm(std::move(fields));
  req.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
  base::Result<net::HttpResponse> resp = c.http().Do(req);
  if (!resp.ok()) {
    return {base::Status::Error(texts.t + (texts.t_names_cause ? resp.error() : "")), ""};
  }
  // The status code is not looked at: the answer's `res` decides.
  base::Logf(op.debug_fmt, resp->body);
  return {base::Status(), std::move(resp->body)};
}

bool Passes(const Dynamic& res, const V1Operation& op) {
  std::optional<std::string> code = CodeText(res);
  // Compares text, so 0, 0.9 and "0" all match "0", but " 0" does not.
  return code && std::find(op.accepted.begin(), op.accepted.end(), *code) != op.accepted.end();
}

base::Status ParseError(const ErrorTexts& texts, const std::string& cause,
                        const std::string& answer) {
  std::string text = texts.p + (texts.p_names_cause ? cause : "");
  if (texts.p_with_response) text += "\nresponse: " + answer;
  return base::Status::Error(std::move(text));
}

}  // namespace call_internal

}  // namespace tessaro
