// A map list taken as read ahead: read from what was read, opened only to
// be written or cut, and then written as a list opened at once would be.
#include "os/map_list_read_ahead.h"

#include <gtest/gtest.h>

#include <string>

#include "support/memory_disk.h"

namespace mapscan::testing {
namespace {

TEST(MapListReadAhead, IsOpenedOnlyToBeWrittenOrCut) {
  for (bool written : {false, true}) {
    MemoryTree tree;
    tree.file("maps.lst", "m1 \"T\"\r\n");
    MemoryDisk disk(tree);
    int opens = 0;
    MapListReadAhead list(
        "m1 \"T\"\r\n",
        [&] {
          ++opens;
          return disk.open_map_list("maps.lst");
        },
        [] { return true; });
    std::string old(list.size(), '\0');
    EXPECT_EQ(list.read_at(0, std::span<char>(old)), old.size());
    EXPECT_EQ(old, "m1 \"T\"\r\n");
    EXPECT_EQ(list.read_at(old.size(), std::span<char>(old)), 0U);
    EXPECT_TRUE(list.unchanged());
    if (written) {
      list.write_at(1, "2");
      list.cut(4);
    }
    list.close();
    EXPECT_EQ(opens, written ? 1 : 0);
    EXPECT_EQ(tree.read("maps.lst"), written ? "m2 \"" : "m1 \"T\"\r\n");
  }
}

}  // namespace
}  // namespace mapscan::testing
