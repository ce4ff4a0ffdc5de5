// Answer records described as data: each record type lists its members as
// (JSON key, member) pairs once, and one decoder applies the service's
// decoding rules to every record:
//   - keys match exactly first, else ignoring letter case; unknown keys are
//     ignored; a missing key or a JSON null leaves the member at its zero value;
//   - a value of another JSON type than the member's, a number with a
//     fraction (or out of range) for an integer member, an empty text, text
//     that is not JSON, or text after the JSON value is a decoding error;
//   - of a key given twice the later value wins; bytes that are not UTF-8
//     read as U+FFFD.
//
// Describe a record with TESSARO_RECORD(Type, Field("key", &Type::Member), ...)
// at namespace scope in namespace tessaro.
//
// DecodeRecord parses the text with nlohmann's parser and decodes the parsed
// value member by member; an error names the member's path, never its value.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include <nlohmann/json.hpp>

#include "base/status.h"

namespace tessaro {

// Key order of the answer is kept, so that a later duplicate wins as it would
// when the answer is read front to back.
using Json = nlohmann::ordered_json;
// A member that holds whatever JSON value the answer gives; null when absent.
using Dynamic = Json;

template <class T, class M>
struct FieldDesc {
  const char* key;
  M T::*member;
};
template <class T, class M>
constexpr FieldDesc<T, M> Field(const char* key, M T::*member) {
  return {key, member};
}

// Specialised by TESSARO_RECORD for every answer record.
template <class T>
struct RecordFields;

#define TESSARO_RECORD(Type, ...)                                           \
  template <>                                                               \
  struct RecordFields<Type> {                                               \
    static const auto& fields() {                                           \
      static const auto kFields = std::make_tuple(__VA_ARGS__);             \
      return kFields;                                                       \
    }                                                                       \
  }

namespace record_internal {

template <class T, class = void>
struct IsRecord : std::false_type {};
template <class T>
struct IsRecord<T, std::void_t<decltype(RecordFields<T>::fields())>> : std::true_type {};

template <class T>
struct IsVector : std::false_type {};
template <class T>
struct IsVector<std::vector<T>> : std::true_type {};

// Parsing is iterative, but copying a Dynamic member and writing it out
// descend one call per level; an answer nested deeper is no answer of the
// service and would exhaust the stack.
inline constexpr size_t kMaxDepth = 1000;

const char* KindName(const Json& j);
bool EqualFoldAscii(std::string_view a, std::string_view b);
base::Status TypeError(const Json& j, const char* want, const std::string& path);
// Parses the whole text as one JSON value; the error text is short and
// quotes nothing of the text. `cb`, when given, sees the parse as nlohmann's
// parser callback does and may drop values from *out.
base::Status ParseAnswer(std::string_view text, Json* out,
                         const Json::parser_callback_t& cb = nullptr);

// A JSON null leaves a scalar or a record as it is, empties a list and sets
// a Dynamic to null.
base::Status DecodeInto(const Json& j, int64_t& out, const std::string& path);
base::Status DecodeInto(const Json& j, double& out, const std::string& path);
base::Status DecodeInto(const Json& j, bool& out, const std::string& path);
base::Status DecodeInto(const Json& j, std::string& out, const std::string& path);
base::Status DecodeInto(const Json& j, Json& out, const std::string& path);

template <class T>
base::Status DecodeInto(const Json& j, std::vector<T>& out, const std::string& path);
template <class T, std::enable_if_t<IsRecord<T>::value, int> = 0>
base::Status DecodeInto(const Json& j, T& out, const std::string& path);

template <class T>
base::Status DecodeInto(const Json& j, std::vector<T>& out, const std::string& path) {
  if (j.is_null()) {  // null empties a list
    out.clear();
    return {};
  }
  if (!j.is_array()) return TypeError(j, "array", path);
  out.clear();
  out.resize(j.size());
  for (size_t i = 0; i < j.size(); ++i) {
    if (j[i].is_null()) continue;
    base::Status st = DecodeInto(j[i], out[i], path + "[" + std::to_string(i) + "]");
    if (!st.ok()) return st;
  }
  return {};
}

template <class T, std::enable_if_t<IsRecord<T>::value, int>>
base::Status DecodeInto(const Json& j, T& out, const std::string& path) {
  if (j.is_null()) return {};
  if (!j.is_object()) return TypeError(j, "object", path);
  base::Status result;
  for (auto it = j.begin(); it != j.end() && result.ok(); ++it) {
    const std::string& key = it.key();
    bool matched = false;
    // Exact match first, then a match that ignores letter case.
    for (int pass = 0; pass < 2 && !matched; ++pass) {
      std::apply(
          [&](const auto&... f) {
            auto try_field = [&](const auto& fd) {
              if (matched) return;
              bool hit = pass == 0 ? key == fd.key : EqualFoldAscii(key, fd.key);
              if (!hit) return;
              matched = true;
              // Each member type gives null its own meaning (see DecodeInto).
              result = DecodeInto(it.value(), out.*(fd.member),
                                  path.empty() ? std::string(fd.key) : path + "." + fd.key);
            };
            (try_field(f), ...);
          },
          RecordFields<T>::fields());
    }
  }
  return result;
}

}  // namespace record_internal

// Parses the whole text as one JSON value (strictly) into a fresh record.
// The error text is short and carries no part of the answer.
template <class T>
base::Result<T> DecodeRecord(std::string_view text) {
  Json j;
  if (base::Status st = record_internal::ParseAnswer(text, &j); !st.ok()) return st;
  T out{};
  if (base::Status st = record_internal::DecodeInto(j, out, ""); !st.ok()) return st;
  return out;
}

// Decodes an already parsed value into a record (same rules).
template <class T>
base::Status DecodeRecordValue(const Json& j, T& out) {
  return record_internal::DecodeInto(j, out, "");
}

}  // namespace tessaro
