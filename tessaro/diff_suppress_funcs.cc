/*
 * Decides whether two comma-separated texts differ only in order by sorting copies of their
 * pieces; the key and the resource data are not consulted, so any list attribute can use it.
 */
#include "tessaro/diff_suppress_funcs.h"

#include <algorithm>
#include <vector>

#include "base/format.h"

namespace tessaro {

bool suppressEquivalentStringDiffs(const std::string& key, const std::string& old_text,
                                   const std::string& new_text, const tf::ResourceData& d) {
  std::vector<std::string> old_pieces = base::Split(old_text, ",");
  std::vector<std::string> new_pieces = base::Split(new_text, ",");
  std::sort(old_pieces.begin(), old_pieces.end());
  std::sort(new_pieces.begin(), new_pieces.end());
  return old_pieces == new_pieces;
}

}  // namespace tessaro
