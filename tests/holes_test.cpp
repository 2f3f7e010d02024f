// Archives with holes: the holes are passed over unread, and the map lists
// are those of reading every zero byte of them.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <map>

#include "support/archive.h"
#include "support/command.h"

namespace mapscan::testing {
namespace {

using Pieces = std::map<std::uint64_t, std::string>;  // offset: bytes

// The same archive twice: with holes between its pieces, and written out
// whole, zeros and all.
void write_both(const TempTree& tree, const Pieces& pieces,
                std::uint64_t size) {
  fs::path sparse = tree.file("holes/PAK0.PAK", "");
  int fd = ::open(sparse.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(size)), 0);
  std::string dense(size, '\0');
  for (const auto& [at, bytes] : pieces) {
    ASSERT_EQ(::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(at)),
              static_cast<ssize_t>(bytes.size()));
    dense.replace(at, bytes.size(), bytes);
  }
  ::close(fd);
  tree.file("whole/PAK0.PAK", dense);
}

TEST(Holes, AnArchiveWithHolesGivesWhatReadingItsZerosGives) {
  constexpr std::uint64_t mb = 1 << 20, chunk = 32000;
  struct Case {
    const char* what;
    Pieces pieces;
    std::uint64_t size;
  } cases[] = {
      {"a title carried over a hole to a key outside any entity",
       {{0, worldspawn("m1", "Before")}, {10 * mb, "\"nextmap\" \"m2\"\n"}},
       12 * mb},
      {"an entity still open when the archive ends in a hole",
       {{5000,
         "{\n\"classname\" \"worldspawn\"\n\"message\" \"Open\"\n"
         "\"nextmap\" \"open1\"\n"}},
       9 * mb},
      {"data to a chunk's end, a hole of whole chunks, data",
       {{chunk - 60, worldspawn("edge", "Edge")},
        {chunk * 200, worldspawn("after", "After")}},
       chunk * 400},
      {"a key whose value runs into the hole",
       {{3 * chunk - 12, "\"nextmap\" \""}},
       5 * mb},
      {"a hole to an end at a multiple of the chunk size",
       {{100, worldspawn("first", "First")}},
       chunk * 300},
      {"maps in the first and the last stretch of data of a huge archive",
       {{0, worldspawn("h1", "Start")},
        {(std::uint64_t{1} << 40) - 4096, worldspawn("h2", "End")}},
       std::uint64_t{1} << 40},
  };
  for (const Case& c : cases) {
    TempTree tree;
    const bool huge = c.size > (std::uint64_t{1} << 34);
    if (huge) {
      // Not written out whole: its list is known.
      fs::path p = tree.file("holes/PAK0.PAK", "");
      int fd = ::open(p.c_str(), O_WRONLY);
      ASSERT_GE(fd, 0);
      ASSERT_EQ(::ftruncate(fd, static_cast<off_t>(c.size)), 0) << c.what;
      for (const auto& [at, bytes] : c.pieces)
        ASSERT_EQ(
            ::pwrite(fd, bytes.data(), bytes.size(), static_cast<off_t>(at)),
            static_cast<ssize_t>(bytes.size()));
      ::close(fd);
    } else {
      write_both(tree, c.pieces, c.size);
    }
    for (const char* cores : {"taskset -c 0", ""}) {
      // A terabyte read at memory speed takes minutes: the limit only
      // stops a run that reads its holes.
      Ran r = run_command(tree.root(), "", std::string("timeout 60 ") + cores);
      EXPECT_EQ(r.status, 0) << c.what << cores << r.out;
      if (huge) {
        EXPECT_EQ(tree.read("holes/maps.lst"), "h1 \"Start\"\r\nh2 \"End\"\r\n")
            << c.what;
      } else {
        EXPECT_EQ(tree.read("holes/maps.lst"), tree.read("whole/maps.lst"))
            << c.what << cores;
        EXPECT_NE(tree.read("whole/maps.lst"), "") << c.what;
      }
    }
  }
}

}  // namespace
}  // namespace mapscan::testing
