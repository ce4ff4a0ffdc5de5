// Resource identities (Terraform 1.12 and later): the identity object of a
// state, the identity schemas, the import ID an identity names, and the
// upgrade of a stored identity. Framework-internal.
#pragma once

#include <string>

#include "framework/runtime.h"
#include "framework/schema.h"
#include "framework/value.h"

namespace tf::internal {

// The identity's object type: a number for kInt parts, a string otherwise.
Type IdentityType(const Identity& identity);

// The identity of a state object. Null when the state is null, or when a
// part's source is null or does not convert (a kInt part from a text that
// is no decimal integer); a part whose source is unknown is unknown (the
// plan of a create).
Value IdentityOf(const Identity& identity, const Value& state);

// The identity a resource type answers for an encoded state: empty (no
// identity) for a type without one, a null state, or an identity that cannot
// be made or is not wholly known (a create's plan); MessagePack otherwise.
DynamicValue IdentityAnswer(const Resource& res, const Type& state_type, const DynamicValue& state);

// The import ID that an identity Terraform sent names: the parts' texts
// joined by "/". A part that is missing (null), unknown, of another type or
// not a whole number gives an error on that part's path instead.
bool ImportIdOf(const std::string& type, const Identity& identity, const DynamicValue& sent,
                std::string* id, Diagnostics* diags);

// A stored identity (its JSON, at `version`) in the current identity type;
// empty when nothing is stored.
UpgradeIdentityResult UpgradeIdentity(const std::string& type, const Identity& identity,
                                      int64_t version, const std::string& raw_json);

}  // namespace tf::internal
