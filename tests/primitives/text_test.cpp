#include "primitives/text.h"

#include <gtest/gtest.h>

#include "os/failure.h"
#include "support/failure_of.h"

namespace mapscan {
namespace {

using testing::failure_of;

TEST(CountOccurrences, TakesMatchesLeftToRightWithoutOverlap) {
  struct Case {
    text_view t, pattern;
    long count;
  } cases[] = {
      {"aaaa", "aa", 2},
      {"aaa", "aa", 1},
      {"", "a", 0},
      {"abc", "", 0},
      {"abcabc", "bc", 2},
      {"ab", "abc", 0},
      {text_view("a\0b\0", 4), text_view("\0", 1), 2},
  };
  for (const Case& c : cases)
    EXPECT_EQ(count_occurrences(c.t, c.pattern), c.count)
        << "'" << c.t << "' / '" << c.pattern << "'";
}

TEST(FindFrom, FindsLeftmostAtOrAfterStart) {
  struct Case {
    long start;
    text_view t, pattern;
    long at;
  } cases[] = {
      {1, "abcabc", "bc", 2}, {3, "abcabc", "bc", 5}, {6, "abcabc", "bc", 0},
      {1, "abc", "", 1},      {3, "abc", "", 3},      {4, "abc", "", 0},
      {5, "abc", "a", 0},     {1, "", "a", 0},        {1, "", "", 0},
      {1, "abc", "ABC", 0},
  };
  for (const Case& c : cases)
    EXPECT_EQ(find_from(c.start, c.t, c.pattern), c.at)
        << c.start << " '" << c.t << "' / '" << c.pattern << "'";
}

TEST(TextOperations, FailWithFiveForIllegalArguments) {
  EXPECT_EQ(failure_of([] { find_from(0, "abc", "a"); }),
            err::illegal_argument);
  EXPECT_EQ(failure_of([] { find_from(-1, "abc", "a"); }),
            err::illegal_argument);
  EXPECT_EQ(failure_of([] { slice("abc", 0, 1); }), err::illegal_argument);
  EXPECT_EQ(failure_of([] { slice("abc", 1, -1); }), err::illegal_argument);
}

TEST(TextBefore, CutsBeforeFirstDelimiter) {
  EXPECT_EQ(text_before("lv11\" rest\"", "\""), "lv11");
  EXPECT_EQ(text_before("\"x", "\""), "");
  EXPECT_EQ(text_before("none", "\""), "none");
  EXPECT_EQ(text_before("abc", ""), "abc");
}

TEST(Slice, TakesUpToLengthFromStart) {
  std::string twenty = "abcdefghijklmnopqrst";
  EXPECT_EQ(slice("abcde", 10, 40), "");
  EXPECT_EQ(slice(twenty, 10, 40), "jklmnopqrst");
  EXPECT_EQ(slice(twenty, 1, 3), "abc");
  EXPECT_EQ(slice(twenty, 20, 0), "");
}

TEST(RemoveAll, RemovesEveryOccurrence) {
  EXPECT_EQ(remove_all("C:\\GAMES", "C:\\"), "GAMES");
  EXPECT_EQ(remove_all("aXbXc", "X"), "abc");
  EXPECT_EQ(remove_all("aaa", "aa"), "a");
  EXPECT_EQ(remove_all("abc", ""), "abc");
  EXPECT_EQ(remove_all("ab", "abc"), "ab");
  EXPECT_EQ(remove_all("", "a"), "");
  // As written it cuts inside names too; the walk uses without_prefix.
  EXPECT_EQ(remove_all("/g/go", "/g"), "o");
  EXPECT_EQ(without_prefix("/g/go", "/g"), "/go");
}

TEST(Join, FailsWithFifteenPastTheBound) {
  std::string half(max_text / 2, 'x');
  EXPECT_EQ(join(half, half).size(), 2 * half.size());
  EXPECT_EQ(failure_of([&] { join(half, half + "xx"); }), err::text_too_long);
}

}  // namespace
}  // namespace mapscan
