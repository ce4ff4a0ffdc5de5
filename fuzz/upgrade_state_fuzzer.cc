// UpgradeResourceState: the raw JSON state Terraform stored, fitted to the
// current schema of a small provider. The first byte picks the stored
// schema version and whether a flatmap state came along; the rest is the
// JSON. Whatever the input, the answer is a state that decodes against the
// resource's type, and nothing escapes as an exception.
#include <cstddef>
#include <cstdint>
#include <string>

#include "framework/runtime.h"
#include "fuzz/fuzz_util.h"

namespace {

constexpr char kType[] = "fuzz_thing";

std::vector<tf::Attribute> Attributes() {
  using tf::ValueType;
  return {
      {.name = "name", .type = ValueType::kString, .required = true, .force_new = true},
      {.name = "mode", .type = ValueType::kString, .optional = true, .default_value = "auto"},
      {.name = "size", .type = ValueType::kInt, .optional = true},
      {.name = "enabled", .type = ValueType::kBool, .optional = true, .default_value = true},
      {.name = "created", .type = ValueType::kString, .computed = true},
      {.name = "ips", .type = ValueType::kStringList, .optional = true},
  };
}

tf::Runtime& FuzzRuntime() {
  static tf::Runtime* rt = [] {
    tf::Provider p;
    tf::Resource r;
    r.attributes = Attributes();
    r.schema_version = 1;
    p.resources[kType] = r;
    return new tf::Runtime(std::move(p));
  }();
  return *rt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const int64_t version = (data[0] >> 1) % 3;
  const bool has_flatmap = data[0] & 1;
  std::string raw(reinterpret_cast<const char*>(data) + 1, size - 1);

  tf::UpgradeResult r = FuzzRuntime().UpgradeResourceState(kType, version, raw, has_flatmap);
  const tf::Type type = tf::ImpliedType(Attributes(), true);
  FUZZ_CHECK(r.upgraded_state.json.empty());
  base::Result<tf::Value> state = tf::DecodeMsgpack(r.upgraded_state.msgpack, type);
  FUZZ_CHECK(state.ok());
  FUZZ_CHECK(fuzz::Conforms(*state, type));
  for (const tf::Diagnostic& d : r.diagnostics) {
    FUZZ_CHECK(d.severity == tf::Diagnostic::Severity::kError && !d.summary.empty());
  }
  // A failed upgrade hands back no state at all.
  if (!r.diagnostics.empty()) FUZZ_CHECK(state->IsNull());
  return 0;
}
