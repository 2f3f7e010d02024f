#include "os/user_file.h"

#include <gtest/gtest.h>

namespace mapscan {
namespace {

using Type = FoundFile::Type;
constexpr FoundFile plain{};

FoundFile with(FoundFile f, Type type) {
  f.type = type;
  return f;
}

// One table for both places: what a map list may be, and what the cache's
// file may be, side by side.
TEST(UserFile, OneRuleForTheMapListsAndTheCachesFile) {
  struct Case {
    const char* what;
    FoundFile found;
    Refusal tree, cache;
  } cases[] = {
      {"a plain file of the user's", plain, Refusal::none, Refusal::none},
      {"a link", with(plain, Type::link), Refusal::list_link,
       Refusal::list_link},
      {"a directory", with(plain, Type::directory), Refusal::list_directory,
       Refusal::list_directory},
      {"a device, FIFO or socket", with(plain, Type::other),
       Refusal::list_not_regular, Refusal::list_not_regular},
      // Emptied in place, a map list would empty what the other name holds;
      // the cache's file is replaced by a rename, which leaves it alone.
      {"other hard links",
       {.links = 2},
       Refusal::list_other_links,
       Refusal::none},
      // Lists in a tree of another user's are written (as root, say); the
      // cache's file is read only when it is the user's own.
      {"another user's",
       {.users_own = false},
       Refusal::none,
       Refusal::not_users_own},
      {"standard output",
       {.output = true},
       Refusal::list_is_output,
       Refusal::none},
      {"standard error",
       {.errors = true},
       Refusal::list_is_errors,
       Refusal::none},
      // Standard output first: it says why the lines are not in the list.
      {"standard output with other links",
       {.links = 3, .output = true},
       Refusal::list_is_output,
       Refusal::none},
      {"a link of another user's",
       {.type = Type::link, .users_own = false},
       Refusal::list_link,
       Refusal::list_link},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(refusal_of(c.found, UserFilePlace::tree), c.tree) << c.what;
    EXPECT_EQ(refusal_of(c.found, UserFilePlace::cache), c.cache) << c.what;
  }
}

}  // namespace
}  // namespace mapscan
