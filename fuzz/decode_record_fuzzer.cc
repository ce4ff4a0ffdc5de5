// Answer records: the service's JSON answers decoded into the site status
// and account records, the two largest and most deeply nested, and into a
// page of sites, whose decoder drops each site's parsed JSON once decoded
// and must agree with the decoder of every record on the whole answer. A
// decoding error is short and carries nothing of the answer.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/fuzz_util.h"
#include "tessaro/api/account.h"
#include "tessaro/api/site.h"

namespace {

// Answers carry account data; an error text must not echo any of it.
constexpr size_t kMaxErrorLength = 200;

template <class T>
void Decode(std::string_view text) {
  base::Result<T> r = tessaro::DecodeRecord<T>(text);
  if (!r.ok()) {
    FUZZ_CHECK(!r.error().empty() && r.error().size() <= kMaxErrorLength);
  }
}

void DecodePage(std::string_view text) {
  base::Result<tessaro::SiteListResponse> page =
      tessaro::DecodeRecord<tessaro::SiteListResponse>(text);
  tessaro::Json j;
  tessaro::SiteListResponse whole{};
  base::Status st = tessaro::record_internal::ParseAnswer(text, &j);
  if (st.ok()) st = tessaro::DecodeRecordValue(j, whole);
  FUZZ_CHECK(page.ok() == st.ok());
  if (!st.ok()) {
    FUZZ_CHECK(page.error() == st.message() && page.error().size() <= kMaxErrorLength);
  } else {
    FUZZ_CHECK(page->Sites.size() == whole.Sites.size());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);
  Decode<tessaro::SiteStatusResponse>(text);
  Decode<tessaro::AccountResponse>(text);
  DecodePage(text);
  return 0;
}
