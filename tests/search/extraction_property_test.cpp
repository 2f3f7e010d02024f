// The extraction's promises on many generated archives: pieces of entity
// text, near-misses of the patterns and binary bytes in random order.
#include <gtest/gtest.h>

#include "support/archive.h"
#include "support/extraction_check.h"

namespace mapscan::testing {
namespace {

TEST(ExtractionProperties, HoldOnGeneratedArchives) {
  const std::string pieces[] = {
      "{",
      "}",
      "\n",
      "\"",
      "\" \"",
      "nextmap\" \"",
      "message\" \"",
      "classname\" \"worldspawn\"\n\"",
      "\"classname\" \"worldspawn\"",
      "nextmap\" \"\" \"",
      "\"message\" \"",
      "lv11\"",
      "The Title\"",
      std::string(45, 'x'),
      "_message\" \"",
      worldspawn("m1", "A"),
      worldspawn("m2", "B", false),
      entity("switch_plate", "Sealed!"),
  };
  std::uint64_t r = 12345;
  auto next = [&] {
    r = r * 6364136223846793005ULL + 1442695040888963407ULL;
    return r >> 33;
  };
  for (int round = 0; round < 1500; ++round) {
    std::string archive;
    std::size_t parts = next() % 60;
    for (std::size_t i = 0; i < parts; ++i) {
      if (next() % 3 == 0)
        archive += filler(next() % 300, static_cast<std::uint32_t>(next()));
      else
        archive += pieces[next() % std::size(pieces)];
    }
    if (round % 100 == 0)  // now and then one past a whole read
      archive = filler(32000 - archive.size() % 32000 + 10) + archive;
    std::string broke = check_extraction(archive, next());
    ASSERT_EQ(broke, "") << "round " << round;
  }
}

}  // namespace
}  // namespace mapscan::testing
