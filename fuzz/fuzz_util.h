// Shared by the fuzz targets: the value type they decode against and the
// check that turns a broken property into a crash libFuzzer reports.
#pragma once

#include <cstdio>
#include <cstdlib>

#include "framework/value.h"

#define FUZZ_CHECK(cond)                                                            \
  do {                                                                              \
    if (!(cond)) {                                                                  \
      std::fprintf(stderr, "%s:%d: check failed: %s\n", __FILE__, __LINE__, #cond); \
      std::abort();                                                                 \
    }                                                                               \
  } while (0)

namespace fuzz {

// The shape of a resource's implied type: strings, numbers, a bool and a
// list of strings, as the site resource has them.
inline const tf::Type& SiteType() {
  static const tf::Type kType = tf::Type::Object({
      {"id", tf::Type::String()},
      {"domain", tf::Type::String()},
      {"account_id", tf::Type::String()},
      {"site_creation_date", tf::Type::Number()},
      {"force_ssl", tf::Type::Bool()},
      {"dns_a_record_value", tf::Type::List(tf::Type::String())},
  });
  return kType;
}

// Whether a decoded value fits its type: every known value has the type's
// kind and an object carries exactly the type's attributes. The runtime
// relies on the decoders guaranteeing this.
inline bool Conforms(const tf::Value& v, const tf::Type& t) {
  if (!v.IsKnown()) return true;
  if (v.kind() != t.kind()) return false;
  if (t.kind() == tf::Type::Kind::kList) {
    for (const tf::Value& e : v.AsList()) {
      if (!Conforms(e, t.elem())) return false;
    }
  } else if (t.kind() == tf::Type::Kind::kObject) {
    if (v.AsObject().size() != t.attrs().size()) return false;
    for (const auto& [name, at] : t.attrs()) {
      auto it = v.AsObject().find(name);
      if (it == v.AsObject().end() || !Conforms(it->second, at)) return false;
    }
  }
  return true;
}

}  // namespace fuzz
