// Answer records: the service's JSON answers decoded into the site status
// and account records, the two largest and most deeply nested. A decoding
// error is short and carries nothing of the answer.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>

#include "fuzz/fuzz_util.h"
#include "tessaro/client_account.h"
#include "tessaro/client_site.h"

namespace {

// Answers carry account data; an error text must not echo any of it.
constexpr size_t kMaxErrorLength = 200;

// JSON values of the same kinds (1, -1 and 1.0 are written out differently)
// with the same members in the same order.
bool SameJson(const tessaro::Json& a, const tessaro::Json& b) {
  if (a.type() != b.type() || a.size() != b.size()) return false;
  if (a.is_object()) {
    for (auto i = a.begin(), j = b.begin(); i != a.end(); ++i, ++j) {
      if (i.key() != j.key() || !SameJson(i.value(), j.value())) return false;
    }
    return true;
  }
  if (a.is_array()) {
    for (size_t k = 0; k < a.size(); ++k) {
      if (!SameJson(a[k], b[k])) return false;
    }
    return true;
  }
  return a == b;
}

// Member by member, through the records' own field lists.
template <class T>
bool Same(const T& a, const T& b) {
  if constexpr (std::is_same_v<T, tessaro::Json>) {
    return SameJson(a, b);
  } else if constexpr (tessaro::record_internal::IsRecord<T>::value) {
    return std::apply(
        [&](const auto&... f) { return (Same(a.*(f.member), b.*(f.member)) && ...); },
        tessaro::RecordFields<T>::fields());
  } else if constexpr (tessaro::record_internal::IsVector<T>::value) {
    if (a.size() != b.size()) return false;
    for (size_t i = 0; i < a.size(); ++i) {
      if (!Same(a[i], b[i])) return false;
    }
    return true;
  } else {
    return a == b;
  }
}

template <class T>
void Decode(std::string_view text) {
  base::Result<T> r = tessaro::DecodeRecord<T>(text);
  if (!r.ok()) {
    FUZZ_CHECK(!r.error().empty() && r.error().size() <= kMaxErrorLength);
  }
  // The fast reader, where it does not give up, must agree with parsing
  // the whole document and decoding that.
  T fast{};
  if (tessaro::record_internal::ReadRecord(text, fast)) {
    base::Result<T> full = tessaro::record_internal::DecodeParsed<T>(text);
    FUZZ_CHECK(full.ok() && Same(fast, *full));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  Decode<tessaro::SiteStatusResponse>(text);
  Decode<tessaro::AccountResponse>(text);
  return 0;
}
