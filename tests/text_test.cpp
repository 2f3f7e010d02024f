/*
 * Pins how substring occurrences are counted.
 */
#include "run/text.h"
#include <gtest/gtest.h>
// Matches may not overlap: counting overlaps would give 3.
TEST(Text, Placeholder) { EXPECT_EQ(mapscan::count_occurrences("aaaa", "aa"), 2); }
