/*
 * Builds identity objects from resource state and reads them back in, with the attribute list of
 * an Identity driving both directions. IdentityType turns that list into the object type that
 * encoding and decoding share. On the way out, IdentityAnswer decodes a state, has IdentityOf pick
 * and convert the parts, and encodes the result. On the way in, ImportIdOf flattens a sent
 * identity to one string and UpgradeIdentity refits stored JSON. Nothing is kept between calls.
 */
#include "framework/identity.h"

#include <map>

#include "base/format.h"
#include "framework/runtime_internal.h"

namespace tf::internal {
namespace {

// An empty `from` means the part is read from the state attribute that has the part's own name.
const std::string& Source(const IdentityAttribute& a) { return a.from.empty() ? a.name : a.from; }

// The part's value from the state's value; null when it does not convert.
Value Part(const IdentityAttribute& a, const Value& v) {
  // Unknown passes through ahead of the kind checks, so a part still open in a plan stays distinct
  // from one that is null.
  if (!v.IsKnown()) return v;
  if (a.type == ValueType::kInt) {
    if (v.kind() == Type::Kind::kNumber && v.AsNumber().is_int) return v;
    int64_t n;
    // An integer kept as text still fits a kInt part: "42" gives 42. Text that ParseInt64 refuses
    // falls through to null.
    if (v.kind() == Type::Kind::kString && base::ParseInt64(v.AsString(), &n)) return Value::Int(n);
    return Value::Null();
  }
  if (v.kind() == Type::Kind::kString) return v;
  // The reverse case: the number 42 becomes "42", while 1.5 has no integer form and ends as null.
  if (v.kind() == Type::Kind::kNumber && v.AsNumber().is_int) {
    return Value::String(std::to_string(v.AsNumber().i));
  }
  return Value::Null();
}

}  // namespace

Type IdentityType(const Identity& identity) {
  std::map<std::string, Type> attrs;
  for (const IdentityAttribute& a : identity.attributes) {
    attrs.emplace(a.name, a.type == ValueType::kInt ? Type::Number() : Type::String());
  }
  return Type::Object(std::move(attrs));
}

Value IdentityOf(const Identity& identity, const Value& state) {
  if (!state.IsKnown()) return Value::Null();
  std::map<std::string, Value> parts;
  for (const IdentityAttribute& a : identity.attributes) {
    Value v = Part(a, state.Attr(Source(a)));
    // One null required part voids the whole identity. An optional one stays in the object as a
    // null attribute, so the object still has each name that IdentityType lists.
    if (v.IsNull() && !a.optional_for_import) return Value::Null();
    parts.emplace(a.name, std::move(v));
  }
  return Value::Object(std::move(parts));
}

DynamicValue IdentityAnswer(const Resource& res, const Type& state_type,
                            const DynamicValue& state) {
  if (!res.identity) return {};
  base::Result<Value> v = DecodeDynamic(state, state_type);
  if (!v.ok()) return {};
  Value id = IdentityOf(*res.identity, *v);
  // A create's plan leaves the parts the service assigns unknown. Terraform
  // would take such an identity, but cannot show a plan that holds one
  // (`terraform show -json` fails on it); the apply answers the real one.
  if (id.IsNull() || !id.IsWhollyKnown()) return {};
  return EncodeDynamic(id, IdentityType(*res.identity));
}

bool ImportIdOf(const std::string& type, const Identity& identity, const DynamicValue& sent,
                std::string* id, Diagnostics* diags) {
  base::Result<Value> v = DecodeDynamic(sent, IdentityType(identity));
  if (!v.ok()) {
    // The decoder names the attribute it stopped at: put the error there.
    std::vector<std::string> path;
    for (const IdentityAttribute& a : identity.attributes) {
      // rfind from position 0 is a prefix test. When no attribute matches, path stays empty and
      // the error applies to the identity as a whole.
      if (v.error().rfind("attribute " + base::Quote(a.name) + ":", 0) == 0) path = {a.name};
    }
    diags->push_back(Error("Invalid import identity", path));
    diags->back().detail =
        base::Format("The identity of %s does not fit its schema: %s", type, v.error());
    return false;
  }
  if (v->IsNull()) {
    diags->push_back(Error("Invalid import identity"));
    diags->back().detail = base::Format("The identity of %s is null.", type);
    return false;
  }
  bool ok = true;
  std::string out;
  // A bad part is reported and the loop goes on, so one call lists the problems of all parts.
  for (const IdentityAttribute& a : identity.attributes) {
    const Value& p = v->Attr(a.name);
    const char* problem = nullptr;
    if (p.IsNull()) {
      // A skipped optional part leaves no empty segment: "a", null, "c" gives "a/c".
      if (a.optional_for_import) continue;
      problem = "is missing";
    } else if (!p.IsWhollyKnown()) {
      problem = "is not known";
    } else if (p.kind() == Type::Kind::kNumber && !p.AsNumber().is_int) {
      problem = "is not a whole number";
    }
    if (problem != nullptr) {
      diags->push_back(Error("Invalid import identity", {a.name}));
      diags->back().detail =
          base::Format("The identity attribute %s of %s %s.", base::Quote(a.name), type, problem);
      ok = false;
      continue;
    }
    if (!out.empty()) out += "/";
    out += p.kind() == Type::Kind::kNumber ? std::to_string(p.AsNumber().i) : p.AsString();
  }
  // The caller's string is written only when each part passed; on failure it keeps its old value.
  if (ok) *id = std::move(out);
  return ok;
}

UpgradeIdentityResult UpgradeIdentity(const std::string& type, const Identity& identity,
                                      int64_t version, const std::string& raw_json) {
  UpgradeIdentityResult r;
  if (raw_json.empty()) return r;  // nothing stored: nothing to upgrade
  // Only a newer version is refused: with identity.version 0, a stored version 1 stops here.
  if (version > identity.version) {
    r.diagnostics.push_back(
        Error(base::Format("the identity of %s has version %d; this provider knows up to %d", type,
                           version, identity.version)));
    return r;
  }
  // Every identity so far is version 0: the stored JSON only needs fitting.
  const Type t = IdentityType(identity);
  base::Result<Value> v = DecodeStateJson(raw_json, t);
  if (!v.ok()) {
    r.diagnostics.push_back(
        Error(base::Format("invalid stored identity of %s: %s", type, v.error())));
    return r;
  }
  if (!v->IsNull()) r.upgraded_identity = EncodeDynamic(*v, t);
  return r;
}

}  // namespace tf::internal
