#pragma once

#include <string>

#include "framework/resource_data.h"

namespace tessaro {

// Two comma-separated lists are equivalent when their pieces, sorted, are
// equal: item order does not matter, number, repetition and blanks do.
bool suppressEquivalentStringDiffs(const std::string& key, const std::string& old_text,
                                   const std::string& new_text, const tf::ResourceData& d);

}  // namespace tessaro
