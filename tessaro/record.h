// Answer records described as data: each record type lists its members as
// (JSON key, member) pairs once, and one decoder applies the service's
// decoding rules to every record:
//   - keys match exactly first, else ignoring letter case; unknown keys are
//     ignored; a missing key or a JSON null leaves the member at its zero value;
//   - a value of another JSON type than the member's, a number with a
//     fraction (or out of range) for an integer member, an empty text, text
//     that is not JSON, or text after the JSON value is a decoding error.
//
// Describe a record with TESSARO_RECORD(Type, Field("key", &Type::Member), ...)
// at namespace scope in namespace tessaro.
//
// DecodeRecord reads the text straight into the record (Reader below) and
// falls back to the full parser and decoder, which name the fault, whenever
// that reading gives up; both apply the same rules.
#pragma once

#include <array>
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

const char* KindName(const Json& j);
bool EqualFoldAscii(std::string_view a, std::string_view b);
base::Status TypeError(const Json& j, const char* want, const std::string& path);
// Parses the whole text as one JSON value; the error text is short and
// quotes nothing of the text.
base::Status ParseAnswer(std::string_view text, Json* out);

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

// Reads the text of an answer straight into a record, without a parsed copy
// of the whole answer and without member paths. It accepts only what
// ParseAnswer accepts, and then yields the values DecodeInto yields; on
// anything else it gives up (a false return, the record half written): text
// that is not JSON, syntax it leaves to the full parser (a byte order mark, a
// NUL byte, an integer of more than 19 digits), a value that does not fit its
// member, a second key for one member of a record (the full decoder lets the
// later one win), nesting deeper than 64. The full parser and decoder then
// take the text again and name the fault, if there is one.
class Reader {
 public:
  // Text that is not valid UTF-8 is read with U+FFFD in place of every
  // invalid byte, as ParseAnswer reads it.
  explicit Reader(std::string_view text);
  Reader(const Reader&) = delete;
  Reader& operator=(const Reader&) = delete;

  // The next character after white space; '\0' at the end of the text.
  char Peek();
  // A JSON null leaves a scalar as it is; Value(Json&) takes any value.
  bool Value(int64_t& out);
  bool Value(double& out);
  bool Value(bool& out);
  bool Value(std::string& out);
  bool Value(Json& out);
  // Reads past one value of any type.
  bool Skip();
  // After Peek() gave 'n'.
  bool Null();
  // After Peek() gave '{' or '['. Then NextKey() or NextElement() before
  // every member, until it gives 0 (the container is closed) or -1 (give up).
  // NextKey() gives 1 with the key in *key, valid until the next call.
  bool Begin();
  int NextKey(std::string_view* key);
  int NextElement();
  // Only white space is left.
  bool AtEnd();

 private:
  struct Number;
  bool Literal(std::string_view word);
  bool ScanNumber(Number* n);
  bool ScanString(std::string_view* out);
  bool DecodeEscapes(const char* s, std::string_view* out);
  void SkipSpace();
  int Close(char close);

  std::string repaired_;  // the text with U+FFFD, when it was not valid UTF-8
  const char* p_;
  const char* end_;
  int depth_ = 0;
  bool opened_ = false;  // Begin() came and no NextKey()/NextElement() yet
  std::string scratch_;  // a string with escapes, decoded
};

inline bool ReadInto(Reader& r, int64_t& out) { return r.Value(out); }
inline bool ReadInto(Reader& r, double& out) { return r.Value(out); }
inline bool ReadInto(Reader& r, bool& out) { return r.Value(out); }
inline bool ReadInto(Reader& r, std::string& out) { return r.Value(out); }
inline bool ReadInto(Reader& r, Json& out) { return r.Value(out); }
template <class T>
bool ReadInto(Reader& r, std::vector<T>& out);
template <class T, std::enable_if_t<IsRecord<T>::value, int> = 0>
bool ReadInto(Reader& r, T& out);

template <class T>
bool ReadInto(Reader& r, std::vector<T>& out) {
  char c = r.Peek();
  out.clear();  // null empties a list
  if (c == 'n') return r.Null();
  if (c != '[' || !r.Begin()) return false;
  for (;;) {
    int more = r.NextElement();
    if (more <= 0) return more == 0;
    // A null element stays at its zero value, as every member type reads null.
    if (!ReadInto(r, out.emplace_back())) return false;
  }
}

// The keys of a record's members, in order.
template <class T>
const auto& FieldKeys() {
  static const auto kKeys = std::apply(
      [](const auto&... f) { return std::array<std::string_view, sizeof...(f)>{f.key...}; },
      RecordFields<T>::fields());
  return kKeys;
}

// The index of the member the key names, -1 for none: exact match first,
// then a match that ignores letter case.
template <class T>
int FieldIndex(std::string_view key) {
  const auto& keys = FieldKeys<T>();
  for (size_t i = 0; i < keys.size(); ++i) {
    if (key == keys[i]) return static_cast<int>(i);
  }
  for (size_t i = 0; i < keys.size(); ++i) {
    if (EqualFoldAscii(key, keys[i])) return static_cast<int>(i);
  }
  return -1;
}

// Reads the value into the member at `index`.
template <class T>
bool ReadMember(Reader& r, T& out, int index) {
  bool ok = false;
  std::apply(
      [&](const auto&... f) {
        int i = 0;
        (void)((i++ == index && (ok = ReadInto(r, out.*(f.member)), true)) || ...);
      },
      RecordFields<T>::fields());
  return ok;
}

template <class T, std::enable_if_t<IsRecord<T>::value, int>>
bool ReadInto(Reader& r, T& out) {
  static_assert(std::tuple_size_v<std::decay_t<decltype(RecordFields<T>::fields())>> <= 64,
                "Reader marks the members it has read in 64 bits");
  char c = r.Peek();
  if (c == 'n') return r.Null();
  if (c != '{' || !r.Begin()) return false;
  uint64_t seen = 0;
  for (;;) {
    std::string_view key;
    int more = r.NextKey(&key);
    if (more <= 0) return more == 0;
    int index = FieldIndex<T>(key);
    if (index < 0) {
      if (!r.Skip()) return false;
      continue;
    }
    if (seen & (uint64_t{1} << index)) return false;
    seen |= uint64_t{1} << index;
    if (!ReadMember(r, out, index)) return false;
  }
}

// The whole text read into `out` (a fresh record) by Reader; false when it
// gave up.
template <class T>
bool ReadRecord(std::string_view text, T& out) {
  Reader r(text);
  return ReadInto(r, out) && r.AtEnd();
}

// The whole text parsed by ParseAnswer and decoded by DecodeInto.
template <class T>
base::Result<T> DecodeParsed(std::string_view text) {
  Json j;
  if (base::Status st = ParseAnswer(text, &j); !st.ok()) return st;
  T out{};
  base::Status st = DecodeInto(j, out, "");
  if (!st.ok()) return st;
  return out;
}

}  // namespace record_internal

// Parses the whole text as one JSON value (strictly) into a fresh record.
// The error text is short and carries no part of the answer.
template <class T>
base::Result<T> DecodeRecord(std::string_view text) {
  if (T out{}; record_internal::ReadRecord(text, out)) return out;
  return record_internal::DecodeParsed<T>(text);
}

// Decodes an already parsed value into a record (same rules).
template <class T>
base::Status DecodeRecordValue(const Json& j, T& out) {
  return record_internal::DecodeInto(j, out, "");
}

}  // namespace tessaro
