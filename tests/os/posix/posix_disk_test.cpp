// The current directory and changing it, on real trees.
#include "os/posix/posix_disk.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "os/posix/directory_listing.h"
#include "os/posix/error_numbers.h"
#include "os/posix/posix_archive_file.h"
#include "os/posix/posix_map_list.h"
#include "primitives/working_directory.h"
#include "support/failure_of.h"
#include "support/temp_tree.h"

namespace mapscan::testing {
namespace {

TEST(ErrorNumbers, MapTheSystemsCodesIntoTheFamily) {
  struct Row {
    int e, number;
  } rows[] = {{ENOSPC, 61}, {EDQUOT, 61}, {EROFS, 70},   {EACCES, 75},
              {EPERM, 75},  {ENOENT, 76}, {ENOTDIR, 76}, {EIO, 57},
              {EMFILE, 67}, {ENOMEM, 7},  {ELOOP, 75},   {EXDEV, 57}};
  for (const Row& r : rows)
    EXPECT_EQ(error_number_for_errno(r.e), r.number) << r.e;
}

TEST(PosixDisk, CurrentDirectoryHasNoTrailingSeparatorBelowTheRoot) {
  TempTree tree;
  tree.dir("A/B");
  InDirectory in(tree.root());
  PosixDisk disk;
  WorkingDirectory p(disk);
  std::string root = fs::canonical(tree.root()).string();
  EXPECT_EQ(disk.current_directory(), root);
  p.change_directory("A");
  p.change_directory("B");
  EXPECT_EQ(disk.current_directory(), root + "/A/B");
  // The disk keeps where the walk is; the process stays where it started.
  EXPECT_EQ(fs::current_path(), fs::canonical(tree.root()));
  p.change_directory("..");
  EXPECT_EQ(disk.current_directory(), root + "/A");
  EXPECT_EQ(p.left(), "B");
  EXPECT_EQ(p.depth(), 1U);
}

TEST(PosixDisk, RootIsJustTheSeparatorAndCannotBeLeftUpwards) {
  InDirectory in("/");
  PosixDisk disk;
  WorkingDirectory p(disk);
  EXPECT_EQ(disk.current_directory(), "/");
  EXPECT_EQ(failure_of([&] { p.change_directory(".."); }), err::path_not_found);
  EXPECT_EQ(disk.current_directory(), "/");
}

TEST(PosixDisk, ChangeDirectoryRefusesWhatIsNoDirectoryOfHere) {
  TempTree tree;
  tree.file("README", "x");
  tree.dir("outside");
  tree.dir("start");
  fs::create_directory_symlink(tree.path("outside"), tree.path("start/LINK"));
  InDirectory in(tree.root());
  PosixDisk disk;
  WorkingDirectory p(disk);
  for (const char* name : {"", "README", "missing", "A*", "?", "a/b"})
    EXPECT_EQ(failure_of([&] { p.change_directory(name); }),
              err::path_not_found)
        << name;
  p.change_directory("start");
  EXPECT_EQ(failure_of([&] { p.change_directory("LINK"); }),
            err::path_not_found);
}

TEST(PosixDisk, WorksBelowPathMax) {
  TempTree tree;
  InDirectory in(tree.root());
  PosixDisk disk;
  WorkingDirectory p(disk);
  std::string name(200, 'd');
  int levels = PATH_MAX / 200 + 5;
  // Made level by level at a descriptor: the path is too long to name.
  int at = ::open(".", O_RDONLY | O_DIRECTORY);
  for (int i = 0; i < levels; ++i) {
    ASSERT_EQ(::mkdirat(at, name.c_str(), 0777), 0);
    const int below = ::openat(at, name.c_str(), O_RDONLY | O_DIRECTORY);
    ::close(at);
    at = below;
    ASSERT_GE(at, 0);
    p.change_directory(name);
  }
  ::close(at);
  EXPECT_GT(disk.current_directory().size(), std::size_t{PATH_MAX});
  for (int i = 0; i < levels; ++i) p.change_directory("..");
  EXPECT_EQ(disk.current_directory(), fs::canonical(tree.root()).string());
  EXPECT_EQ(p.depth(), 0U);
  EXPECT_EQ(p.left(), name);
}

TEST(PosixDisk, GoingUpFromARemovedDirectoryClimbsToWhatIsLeft) {
  TempTree tree;
  tree.dir("A/B/C");
  InDirectory in(tree.root());
  PosixDisk disk;
  WorkingDirectory p(disk);
  std::string root = fs::canonical(tree.root()).string();
  p.change_directory("A");
  p.change_directory("B");
  p.change_directory("C");
  fs::remove_all(tree.path("A/B"));
  p.change_directory("..");
  EXPECT_EQ(disk.current_directory(), root + "/A");
  EXPECT_EQ(p.left(), "B/C");  // both levels it passed
  EXPECT_EQ(fs::current_path(), fs::canonical(tree.root()));
}

TEST(PosixDisk, GoingUpNeverLeavesTheTreeWhenADirectoryIsMoved) {
  TempTree tree;
  tree.dir("start/A/B");
  tree.dir("elsewhere");
  InDirectory in(tree.path("start"));
  PosixDisk disk;
  WorkingDirectory p(disk);
  p.change_directory("A");
  p.change_directory("B");
  fs::rename(tree.path("start/A"), tree.path("elsewhere/A"));
  // A is no longer in the tree: its ".." leads outside, so the way up is
  // found from the start, where A is gone.
  p.change_directory("..");
  EXPECT_EQ(disk.current_directory(),
            fs::canonical(tree.path("start")).string());
  EXPECT_EQ(p.depth(), 0U);
  EXPECT_EQ(p.left(), "A/B");
  EXPECT_THROW(p.change_directory(".."), Failure);  // never above the start
}

// A climb taken on trust is checked where the walk next enters: the parent
// as listed goes on; one replaced meanwhile is climbed past from the start,
// as going up at once would, and nothing is entered.
TEST(PosixDisk, AClimbOnTrustIsCheckedAtTheNextEntry) {
  for (bool replaced : {false, true}) {
    TempTree tree;
    tree.dir("start/A/B");
    tree.dir("start/A/C");
    tree.dir("elsewhere");
    InDirectory in(tree.path("start"));
    PosixDisk disk;
    disk.change_directory("A");
    const DirStamp listed = disk.stamp();
    disk.change_directory("B");
    disk.climb(listed);
    EXPECT_EQ(disk.depth(), 1U);
    EXPECT_EQ(disk.left(), "B");
    EXPECT_EQ(disk.stamp(), listed);
    if (replaced) {
      fs::rename(tree.path("start/A"), tree.path("elsewhere/A"));
      tree.dir("start/A/C");
    }
    EXPECT_EQ(disk.enter("C"), !replaced);
    EXPECT_EQ(disk.depth(), replaced ? 0U : 2U);
    if (replaced) {
      EXPECT_EQ(disk.left(), "A/B");
    }
  }
}

// What an entry is listed as, also when it changed or went between the
// directory's reading and its examination.
TEST(PosixDisk, EntriesAreExaminedAloneWhateverHappenedToThem) {
  TempTree tree;
  tree.file("file", "x");
  tree.dir("dir");
  fs::create_symlink("file", tree.path("to_file"));
  fs::create_symlink("dir", tree.path("to_dir"));
  fs::create_symlink("nowhere", tree.path("dangling"));
  fs::create_symlink("loop_b", tree.path("loop_a"));
  fs::create_symlink("loop_a", tree.path("loop_b"));
  ASSERT_EQ(::mkfifo(tree.path("fifo").c_str(), 0600), 0);
  int dir = ::open(tree.root().c_str(), O_RDONLY | O_DIRECTORY);
  ASSERT_GE(dir, 0);
  struct Row {
    const char* name;
    unsigned char type;
    std::optional<EntryKind> kind;
  } rows[] = {
      {"file", DT_REG, EntryKind::file},
      {"file", DT_UNKNOWN, EntryKind::file},
      {"dir", DT_DIR, EntryKind::directory},
      {"dir", DT_UNKNOWN, EntryKind::directory},
      {"to_file", DT_LNK, EntryKind::file},
      {"to_dir", DT_LNK, std::nullopt},
      {"dangling", DT_LNK, std::nullopt},
      {"loop_a", DT_LNK, std::nullopt},
      {"fifo", DT_FIFO, std::nullopt},
      {"fifo", DT_UNKNOWN, std::nullopt},
      // Read, then removed before it was examined.
      {"removed", DT_UNKNOWN, std::nullopt},
      {"removed", DT_LNK, std::nullopt},
  };
  for (const Row& r : rows)
    EXPECT_EQ(examine_entry(dir, r.name, r.type), r.kind)
        << r.name << " type " << int(r.type);
  ::close(dir);
}

// An archive's read stops asking once it reached the size the file had
// when it was examined (a short read there is its end), yet it still gives
// what the file holds now: bytes added since, or an end where it was cut.
TEST(PosixDisk, AnArchiveReadsToItsExaminedSizeAndOnFromThere) {
  TempTree tree;
  tree.file("PAK0.PAK", "abcde");
  struct Case {
    const char* change;
    std::string first, next;
  } cases[] = {
      {"grown", "abcdefgh", ""}, {"cut", "ab", ""}, {"same", "abcde", ""}};
  for (const Case& c : cases) {
    tree.file("PAK0.PAK", "abcde");
    const int fd = ::open(tree.path("PAK0.PAK").c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    FileIdentity examined;
    examined.size = 5;
    PosixArchiveFile file(fd, examined);
    const std::string change = c.change;
    if (change == "grown") {
      tree.file("PAK0.PAK", "abcdefgh");
    } else if (change == "cut") {
      ASSERT_EQ(::truncate(tree.path("PAK0.PAK").c_str(), 2), 0);
    }
    std::string room(16, '\0');
    room.resize(file.read(room));
    EXPECT_EQ(room, c.first) << c.change;
    room.assign(16, '\0');
    room.resize(file.read(room));
    EXPECT_EQ(room, c.next) << c.change;
    file.close();
  }
}

// Every operation names its offset: none moves or needs the descriptor's
// own, so reads and writes go where they are asked to whatever came before.
TEST(PosixDisk, AMapListIsReadWrittenAndCutAtTheOffsetsAsked) {
  TempTree tree;
  tree.file("maps.lst", "12345");
  const int fd = ::open(tree.path("maps.lst").c_str(), O_RDWR);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(::lseek(fd, 1, SEEK_SET), 1);  // a position nothing may use
  struct stat st {};
  ASSERT_EQ(::fstat(fd, &st), 0);
  PosixMapList list(fd, st);
  EXPECT_EQ(list.size(), 5U);
  list.write_at(3, "xyz");
  std::string got(4, '\0');
  EXPECT_EQ(list.read_at(2, got), 4U);
  EXPECT_EQ(got, "3xyz");
  EXPECT_EQ(list.read_at(6, got), 0U);
  list.cut(2);
  list.write_at(0, "a");
  list.close();
  EXPECT_EQ(tree.read("maps.lst"), "a2");
}

// A map list open for writing only cannot be read: the writer then empties
// it rather than keep it.
TEST(PosixDisk, AMapListOpenForWritingOnlyFailsToBeRead) {
  TempTree tree;
  tree.file("maps.lst", "12345");
  const int fd = ::open(tree.path("maps.lst").c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  struct stat st {};
  ASSERT_EQ(::fstat(fd, &st), 0);
  PosixMapList list(fd, st);
  std::string got(5, '\0');
  EXPECT_NE(failure_of([&] { list.read_at(0, got); }), 0);
  list.close();
}

// A map list taken as read ahead answers unchanged() as one opened at S2
// does: a list another wrote to, cut, replaced, linked or removed since it
// was taken is opened anew in append mode, not written at the old end.
TEST(PosixDisk, AMapListTakenAsReadAheadSeesWhatOthersDidToIt) {
  struct Ahead final : MapListsAhead {
    std::optional<MapListAhead> read;
    std::optional<MapListAhead> take_read(std::uint64_t,
                                          std::uint64_t) override {
      return std::exchange(read, std::nullopt);
    }
  };
  struct Case {
    const char* what;
    void (*change)(const TempTree&);
  };
  const Case cases[] = {
      {"nothing", [](const TempTree&) {}},
      {"appended",
       [](const TempTree& t) {
         const int fd = ::open(t.path("maps.lst").c_str(), O_WRONLY | O_APPEND);
         ASSERT_GE(fd, 0);
         ASSERT_EQ(::write(fd, "x", 1), 1);
         ::close(fd);
       }},
      {"emptied",
       [](const TempTree& t) {
         ASSERT_EQ(::truncate(t.path("maps.lst").c_str(), 0), 0);
       }},
      {"replaced",
       [](const TempTree& t) {
         t.file("other", "m1 \"T\"\r\n");
         ASSERT_EQ(
             ::rename(t.path("other").c_str(), t.path("maps.lst").c_str()), 0);
       }},
      {"linked",
       [](const TempTree& t) {
         ASSERT_EQ(::link(t.path("maps.lst").c_str(), t.path("twin").c_str()),
                   0);
       }},
      {"removed",
       [](const TempTree& t) {
         ASSERT_EQ(::unlink(t.path("maps.lst").c_str()), 0);
       }},
  };
  for (const Case& c : cases) {
    TempTree tree;
    tree.file("maps.lst", "m1 \"T\"\r\n");
    InDirectory in(tree.root());
    PosixDisk disk;
    Ahead ahead;
    ahead.read = disk.here().read_map_list("maps.lst", 1 << 20);
    ASSERT_TRUE(ahead.read) << c.what;
    std::unique_ptr<MapList> taken = disk.take_map_list("maps.lst", ahead);
    ASSERT_TRUE(taken) << c.what;
    std::unique_ptr<MapList> opened = disk.open_map_list("maps.lst");
    c.change(tree);
    EXPECT_EQ(taken->unchanged(), opened->unchanged()) << c.what;
    EXPECT_EQ(taken->unchanged(), std::string_view(c.what) == "nothing")
        << c.what;
    taken->close();
    opened->close();
  }
}

}  // namespace
}  // namespace mapscan::testing
