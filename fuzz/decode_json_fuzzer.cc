// DynamicValue JSON (strict) and stored-state JSON (lenient). Whatever the
// strict decoder accepts the lenient one accepts as the same value, and the
// JSON the provider writes for a value reads back to it.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "framework/value.h"
#include "fuzz/fuzz_util.h"

namespace {

// JSON has no spelling for infinity: a number too large for a float64
// decodes as one and is written as null.
bool AllFinite(const tf::Value& v) {
  if (!v.IsKnown()) return true;
  switch (v.kind()) {
    case tf::Type::Kind::kNumber:
      return v.AsNumber().is_int || std::isfinite(v.AsNumber().d);
    case tf::Type::Kind::kList:
      for (const tf::Value& e : v.AsList()) {
        if (!AllFinite(e)) return false;
      }
      return true;
    case tf::Type::Kind::kObject:
      for (const auto& [name, e] : v.AsObject()) {
        if (!AllFinite(e)) return false;
      }
      return true;
    default:
      return true;
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const tf::Type& type = fuzz::SiteType();
  std::string_view bytes(reinterpret_cast<const char*>(data), size);

  base::Result<tf::Value> state = tf::DecodeStateJson(bytes, type);
  if (state.ok()) FUZZ_CHECK(fuzz::Conforms(*state, type));

  base::Result<tf::Value> strict = tf::DecodeJson(bytes, type);
  if (!strict.ok()) return 0;
  FUZZ_CHECK(fuzz::Conforms(*strict, type));
  FUZZ_CHECK(state.ok() && *state == *strict);
  if (AllFinite(*strict)) {
    base::Result<tf::Value> again = tf::DecodeJson(tf::EncodeJson(*strict), type);
    FUZZ_CHECK(again.ok() && *again == *strict);
  }
  return 0;
}
