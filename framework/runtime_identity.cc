// The Runtime's identity RPC and the identity beside every returned state.
#include "framework/identity.h"
#include "framework/runtime.h"
#include "framework/runtime_internal.h"

namespace tf {

// Supplies the identity that belongs to a state and upgrades stored identities. IdentityFor
// answers an unknown type with an empty value, while UpgradeResourceIdentity reports it as an
// error.
DynamicValue Runtime::IdentityFor(const std::string& type, const DynamicValue& state) const {
  auto it = provider_.resources.find(type);
  if (it == provider_.resources.end()) return {};
  return internal::IdentityAnswer(it->second, StateType(it->second), state);
}

UpgradeIdentityResult Runtime::UpgradeResourceIdentity(const std::string& type, int64_t version,
                                                       const std::string& raw_json) {
  UpgradeIdentityResult r;
  internal::Guard(&r.diagnostics, [&] {
    const Resource* res = FindResource(type, &r.diagnostics);
    if (res == nullptr) return;
    if (!res->identity) {
      // An empty `raw_json` means nothing was stored, which is fine for a type without an
      // identity.
      if (!raw_json.empty()) {
        r.diagnostics.push_back(internal::Error(type + " has no identity"));
      }
      return;
    }
    // This overwrites the whole result, so diagnostics added to `r` before it would be lost.
    r = internal::UpgradeIdentity(type, *res->identity, version, raw_json);
  });
  return r;
}

}  // namespace tf
