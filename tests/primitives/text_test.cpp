#include "primitives/text.h"

#include <gtest/gtest.h>

#include <string>
#include <string_view>

#include "os/failure.h"
#include "support/failure_of.h"

namespace mapscan {
namespace {

using testing::failure_of;

TEST(TextBefore, CutsBeforeFirstDelimiter) {
  using namespace std::string_view_literals;
  struct Case {
    text_view t, delimiter, before;
  };
  // One-byte delimiters take their own road: any byte around them, a zero
  // byte among them, stands as it is.
  const Case cases[] = {
      {"lv11\" rest\"", "\"", "lv11"},
      {"\"x", "\"", ""},
      {"none", "\"", "none"},
      {"abc", "", "abc"},
      {"", "\"", ""},
      {"tail\"", "\"", "tail"},
      {"a\0b\"c"sv, "\"", "a\0b"sv},
      {"\xff\xfe\"\xff", "\"", "\xff\xfe"},
      {"a\0b"sv, "\0"sv, "a"},
      {"ab\" c\" d", "\" d", "ab\" c"},
      {"ab\"", "\" d", "ab\""},
  };
  for (const Case& c : cases)
    EXPECT_EQ(text_before(c.t, c.delimiter), c.before) << c.t;
}

TEST(Join, FailsWithFifteenPastTheBound) {
  std::string half(max_text / 2, 'x');
  EXPECT_EQ(join(half, half).size(), 2 * half.size());
  EXPECT_EQ(failure_of([&] { join(half, half + "xx"); }), err::text_too_long);
}

// The scan joins every line's pieces in one room: each join is exactly its
// two parts whatever the room held, none past the first long one moves the
// room, and one too long leaves it as it was.
TEST(JoinInto, ReusesItsRoomAndFailsAsJoin) {
  text room;
  EXPECT_EQ(join_into(room, "ember_long_name_k0042", " \""),
            "ember_long_name_k0042 \"");
  const char* const at = room.data();
  EXPECT_EQ(join_into(room, "k1", "\""), "k1\"");
  EXPECT_EQ(room, "k1\"");
  EXPECT_EQ(join_into(room, "", ""), "");
  EXPECT_EQ(join_into(room, "ember_long_name_k0043", " \""),
            join("ember_long_name_k0043", " \""));
  EXPECT_EQ(room.data(), at);

  const std::string half(max_text / 2, 'x');
  EXPECT_EQ(join_into(room, half, half).size(), 2 * half.size());
  join_into(room, "kept", "");
  EXPECT_EQ(failure_of([&] { join_into(room, half, half + "xx"); }),
            err::text_too_long);
  EXPECT_EQ(room, "kept");
}

}  // namespace
}  // namespace mapscan
