// The standard call pattern of every version 1 operation, once: log, post the
// form, log the answer, decode it into the operation's record, test its
// `res`, and build the operation's T, P or S error text. An operation is a
// row of data (path, texts, accepted codes) plus one call of CallV1.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/format.h"
#include "base/status.h"
#include "tessaro/api/record.h"

namespace tessaro {

class Client;

using Form = std::vector<std::pair<std::string, std::string>>;

// The operation's error texts with its identifying arguments filled in; each
// is the text before the last "%s" of its format.
struct ErrorTexts {
  std::string t;  // transport: followed by the transport failure's text
  std::string p;  // parse: followed by the decoder's text
  std::string s;  // service: followed by the whole answer text
  bool t_names_cause = true;   // false: the T text stops before the cause
  bool p_names_cause = true;   // false: the P text stops before the cause
  bool p_with_response = false;  // P goes on with "\nresponse: " and the answer
};

// Texts(t_fmt, p_fmt, s_fmt, ids...): each format is filled with the ids and
// an empty text for its last "%s".
template <class... Ids>
ErrorTexts Texts(const char* t_fmt, const char* p_fmt, const char* s_fmt, const Ids&... ids) {
  return ErrorTexts{base::Format(t_fmt, ids..., ""), base::Format(p_fmt, ids..., ""),
                    base::Format(s_fmt, ids..., "")};
}

struct V1Operation {
  const char* path;       // relative to BaseURL, e.g. "sites/add"
  const char* debug_fmt;  // "[DEBUG] ... %s\n", filled with the answer text
  // Accepted codes, for records whose `res` is held as a Dynamic (variant C).
  // A record with an integer `res` passes on 0 (variant A), one with a text
  // `res` on exactly "0" (variant B).
  std::vector<std::string> accepted = {"0"};
};

// What an operation returns: the record on success; on a service error the
// decoded record beside the error (operations that do not return it drop it).
template <class Rec>
struct Answer {
  std::optional<Rec> record;
  base::Status status;
  bool ok() const { return status.ok(); }
};

// The code text of a dynamic `res` (number truncated toward zero, string as
// it is); nullopt when it has none.
std::optional<std::string> CodeText(const Dynamic& res);

namespace call_internal {
struct Posted {
  base::Status error;  // T error, already formatted
  std::string answer;
};
// Steps 2 to 7: URL, form with the credentials, POST, read, "[DEBUG]" line.
Posted PostForm(const Client& c, const V1Operation& op, const ErrorTexts& texts, Form fields);
inline bool Passes(int64_t res, const V1Operation&) { return res == 0; }
inline bool Passes(const std::string& res, const V1Operation&) { return res == "0"; }
bool Passes(const Dynamic& res, const V1Operation& op);
base::Status ParseError(const ErrorTexts& texts, const std::string& cause,
                        const std::string& answer);
}  // namespace call_internal

// Runs the pattern after the operation's "[INFO]" line, which the caller
// writes. `fields` are the operation's own fields (api_id and api_key are
// added here).
template <class Rec>
Answer<Rec> CallV1(const Client& c, const V1Operation& op, const ErrorTexts& texts, Form fields) {
  call_internal::Posted posted = call_internal::PostForm(c, op, texts, std::move(fields));
  if (!posted.error.ok()) return {std::nullopt, posted.error};
  base::Result<Rec> rec = DecodeRecord<Rec>(posted.answer);
  if (!rec.ok()) return {std::nullopt, call_internal::ParseError(texts, rec.error(), posted.answer)};
  if (!call_internal::Passes(rec->Res, op)) {
    return {std::move(rec).value(), base::Status::Error(texts.s + posted.answer)};
  }
  return {std::move(rec).value(), base::Status()};
}

// The usual result: the record, or the error alone.
template <class Rec>
base::Result<Rec> RecordOrError(Answer<Rec> a) {
  if (!a.ok()) return a.status;
  return std::move(*a.record);
}

}  // namespace tessaro
