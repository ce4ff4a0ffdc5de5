// DynamicValue MessagePack, as Terraform sends configurations, plans and
// states. A value that decodes must fit the type, what the provider writes
// for it must read back to the same bytes; deep nesting is refused, not a
// crash.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "framework/value.h"
#include "fuzz/fuzz_util.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const tf::Type& type = fuzz::SiteType();
  std::string_view bytes(reinterpret_cast<const char*>(data), size);
  base::Result<tf::Value> v = tf::DecodeMsgpack(bytes, type);
  if (!v.ok()) return 0;
  FUZZ_CHECK(fuzz::Conforms(*v, type));
  std::string once = tf::EncodeMsgpack(*v, type);
  base::Result<tf::Value> again = tf::DecodeMsgpack(once, type);
  FUZZ_CHECK(again.ok());
  FUZZ_CHECK(tf::EncodeMsgpack(*again, type) == once);
  // Strings need not be UTF-8 here; the JSON writer must still cope.
  (void)tf::EncodeJson(*v);
  return 0;
}
