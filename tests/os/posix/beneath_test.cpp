// Opening by the path from the start, with the kernel's check and level by
// level: only what still lies beneath the start, where the walk found it.
#include "os/posix/beneath.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "os/failure.h"
#include "os/posix/posix_archive_file.h"
#include "support/temp_tree.h"

namespace mapscan::testing {
namespace {

Level level(const fs::path& dir) {
  struct stat st {};
  EXPECT_EQ(::stat(dir.c_str(), &st), 0) << dir;
  return {dir.filename().string(), static_cast<std::uint64_t>(st.st_dev),
          static_cast<std::uint64_t>(st.st_ino)};
}

// Opens and closes; the errno of a failure, 0 on success.
int opened(int fd) {
  int e = fd < 0 ? errno : 0;
  if (fd >= 0) ::close(fd);
  return e;
}

TEST(Beneath, OnlyWhatLiesBeneathTheStartWhereTheWalkFoundIt) {
  for (bool stepwise : {false, true}) {
    SCOPED_TRACE(stepwise ? "level by level" : "openat2");
    TempTree t;
    t.file("start/a/b/PAK0.PAK", "bytes");
    t.dir("elsewhere");
    int start = ::open(t.path("start").c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(start, 0);
    const Beneath beneath(start, stepwise);
    const std::vector<Level> levels = {level(t.path("start/a")),
                                       level(t.path("start/a/b"))};
    const std::span<const Level> a(levels.data(), 1);
    EXPECT_EQ(opened(beneath.open_directory(a, "b", O_RDONLY)), 0);
    EXPECT_EQ(opened(beneath.open_directory(levels, {}, O_RDONLY)), 0);
    EXPECT_NO_THROW(open_archive(beneath, levels, "PAK0.PAK"));

    // A link on the way is never followed, not even to the same place.
    fs::create_directory_symlink("a", t.path("start/link"));
    EXPECT_NE(opened(beneath.open_directory({}, "link", O_RDONLY)), 0);

    // Moved out of the tree: nothing below it opens any more, and another
    // directory of its name is not it.
    fs::rename(t.path("start/a"), t.path("elsewhere/a"));
    EXPECT_EQ(opened(beneath.open_directory(levels, {}, O_RDONLY)), ENOENT);
    EXPECT_THROW(open_archive(beneath, levels, "PAK0.PAK"), Failure);
    t.file("start/a/b/PAK0.PAK", "other");
    if (stepwise) {
      EXPECT_EQ(opened(beneath.open_directory(levels, {}, O_RDONLY)), ENOENT);
    }
    ::close(start);
  }
}

// Paths longer than one call takes are opened in parts, each beneath the
// one before.
TEST(Beneath, PathsLongerThanPathMax) {
  for (bool stepwise : {false, true}) {
    TempTree t;
    int start = ::open(t.root().c_str(), O_RDONLY | O_DIRECTORY);
    ASSERT_GE(start, 0);
    std::vector<Level> levels;
    int at = ::dup(start);
    const std::string name(200, 'd');
    for (int i = 0; i < 40; ++i) {  // 8,000 bytes of path
      ASSERT_EQ(::mkdirat(at, name.c_str(), 0755), 0);
      int next = ::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY);
      ASSERT_GE(next, 0);
      struct stat st {};
      ASSERT_EQ(::fstat(next, &st), 0);
      levels.push_back({name, static_cast<std::uint64_t>(st.st_dev),
                        static_cast<std::uint64_t>(st.st_ino)});
      ::close(at);
      at = next;
    }
    int f = ::openat(at, "PAK0.PAK", O_WRONLY | O_CREAT, 0644);
    ASSERT_GE(f, 0);
    ::close(f);
    ::close(at);
    const Beneath beneath(start, stepwise);
    EXPECT_EQ(opened(beneath.open_directory(levels, {}, O_RDONLY)), 0)
        << stepwise;
    EXPECT_NO_THROW(open_archive(beneath, levels, "PAK0.PAK")) << stepwise;
    // Level by level, a level deep down that is not the one the walk
    // entered is found out (openat2 checks where its parts meet).
    if (stepwise) {
      levels[30].inode += 1;
      EXPECT_EQ(opened(beneath.open_directory(levels, {}, O_RDONLY)), ENOENT);
    }
    ::close(start);
  }
}

}  // namespace
}  // namespace mapscan::testing
