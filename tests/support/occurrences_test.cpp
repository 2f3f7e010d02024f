/*
 * Checks count_occurrences against a table of texts, patterns and expected counts.
 */
#include "support/occurrences.h"

#include <gtest/gtest.h>

namespace mapscan::testing {
namespace {

// In "aaa" the search for "aa" resumes at 2, skipping the overlapping match at 1.
TEST(CountOccurrences, TakesMatchesLeftToRightWithoutOverlap) {
  struct Case {
    // A view given its length keeps zero bytes; a bare literal would end at the first.
    std::string_view t, pattern;
    long count;
  } cases[] = {
      {"aaaa", "aa", 2},
      {"aaa", "aa", 1},
      {"", "a", 0},
      {"abc", "", 0},
      {"abcabc", "bc", 2},
      {"ab", "abc", 0},
      {std::string_view("a\0b\0", 4), std::string_view("\0", 1), 2},
  };
  for (const Case& c : cases)
    EXPECT_EQ(count_occurrences(c.t, c.pattern), c.count)
        << "'" << c.t << "' / '" << c.pattern << "'";
}

}  // namespace
}  // namespace mapscan::testing
