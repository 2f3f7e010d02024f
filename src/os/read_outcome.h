// What one read of a file gave, as plain data every layer above may hold:
// the reader that makes it, the search that takes its bytes, the logs and
// records that replay it.
#pragma once

#include <cstddef>

namespace mapscan {

// Its bytes, whether the file ended there, or the error number it failed
// with (then no bytes) and the system's code for it (Failure::cause).
struct ReadOutcome {
  std::size_t got = 0;
  bool end = false;
  int failure = 0;
  int cause = 0;
  bool operator==(const ReadOutcome&) const = default;
};

}  // namespace mapscan
