// How often a pattern occurs in what a run printed or an archive holds: the
// tests' count of "fehler" and of keys.
#pragma once

#include <cstddef>
#include <string_view>

namespace mapscan::testing {

// Occurrences of `pattern`, left to right without overlap; 0 for an empty
// text or pattern.
inline long count_occurrences(std::string_view t, std::string_view pattern) {
  if (t.empty() || pattern.empty()) return 0;
  long n = 0;
  for (std::size_t at = t.find(pattern); at != std::string_view::npos;
       at = t.find(pattern, at + pattern.size()))
    ++n;
  return n;
}

}  // namespace mapscan::testing
