// The three search texts of the scan. Each is a key name without its
// opening quote, then the quote, space and quote that open its value, so the
// value begins right after it; the worldspawn text holds the value too and
// the quote that opens the next key.
#pragma once

#include "primitives/text.h"

namespace mapscan {

namespace pattern_bytes {
inline constexpr std::string_view nextmap = "nextmap\" \"";
inline constexpr std::string_view worldspawn = "classname\" \"worldspawn\"\n\"";
inline constexpr std::string_view message = "message\" \"";
}  // namespace pattern_bytes

// The search texts as the driver builds them, once, before the walk.
struct Patterns {
  std::string nextmap;
  std::string worldspawn;
  std::string message;

  static Patterns standard() {
    return {std::string(pattern_bytes::nextmap),
            std::string(pattern_bytes::worldspawn),
            std::string(pattern_bytes::message)};
  }
};

}  // namespace mapscan
