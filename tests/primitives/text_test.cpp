#include "primitives/text.h"

#include <gtest/gtest.h>

#include "os/failure.h"
#include "support/failure_of.h"

namespace mapscan {
namespace {

using testing::failure_of;

TEST(TextBefore, CutsBeforeFirstDelimiter) {
  EXPECT_EQ(text_before("lv11\" rest\"", "\""), "lv11");
  EXPECT_EQ(text_before("\"x", "\""), "");
  EXPECT_EQ(text_before("none", "\""), "none");
  EXPECT_EQ(text_before("abc", ""), "abc");
}

TEST(Join, FailsWithFifteenPastTheBound) {
  std::string half(max_text / 2, 'x');
  EXPECT_EQ(join(half, half).size(), 2 * half.size());
  EXPECT_EQ(failure_of([&] { join(half, half + "xx"); }), err::text_too_long);
}

}  // namespace
}  // namespace mapscan
