// The program these tests run keeps its cache in a directory of theirs,
// removed when they end, never in the cache of the user running them.
#pragma once

#include <cstdlib>

#include "support/temp_tree.h"

namespace mapscan::testing {

struct OwnCacheHome {
  TempTree dir;
  OwnCacheHome() { ::setenv("XDG_CACHE_HOME", dir.root().c_str(), 1); }
};
inline OwnCacheHome own_cache_home;

}  // namespace mapscan::testing
