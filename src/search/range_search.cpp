/*
 * Copies logged reads into the stitched output, putting the given title in place of unknown ones;
 * the log itself stays unchanged.
 */
#include "search/range_search.h"

namespace mapscan {

void RangeSearch::take(std::size_t first, const RawValue& title,
                       std::vector<LoggedRead>& out) const {
  for (std::size_t k = first; k < reads_.size(); ++k) {
    LoggedRead& r = out.emplace_back(reads_[k]);
    for (RawEntry& e : r.entries)
      if (e.title.size == EntityScanner::unknown_title) e.title = title;
  }
}

}  // namespace mapscan
