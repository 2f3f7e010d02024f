// Listings, on a disk in memory; what only a real system lists (links,
// FIFOs) on a real tree.
#include "primitives/listing.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <algorithm>
#include <vector>

#include "primitives/dos_names.h"
#include "support/failure_of.h"
#include "support/faulty_disk.h"
#include "support/memory_disk.h"
#include "support/native_disk.h"
#include "support/temp_tree.h"

namespace mapscan::testing {
namespace {

std::vector<std::string> all(Listing& l, text_view pattern, int attributes) {
  std::vector<std::string> names;
  for (text n = l.first(pattern, attributes); !n.empty(); n = l.next())
    names.push_back(n);
  return names;
}

class ListingTest : public ::testing::Test {
 protected:
  MemoryTree tree;
};

TEST_F(ListingTest, StarListsNamesWithoutExtensionThatAreNotHidden) {
  tree.file("README", "x");
  tree.dir("MAPS");
  tree.dir("SAVE.OLD");
  tree.dir(".hidden");
  tree.file("notes.txt", "x");
  tree.file("maps.lst", "");
  MemoryDisk disk(tree);
  Listing l(disk);
  EXPECT_EQ(all(l, "*", 16), (std::vector<std::string>{"MAPS", "README"}));
}

TEST_F(ListingTest, ArchivePatternListsFilesOfAnyCaseHiddenToo) {
  for (const char* f : {"PAK0.PAK", "pak1.pak", "Pak.pak", "PAK10.PAK",
                        "PAK2.PAK", "pak0.txt", "xpak.pak"})
    tree.file(f, "x");
  tree.dir("PAK3.PAK");  // a directory named like an archive
  MemoryDisk disk(tree);
  Listing l(disk);
  EXPECT_EQ(all(l, "PAK*.PAK", 39),
            (std::vector<std::string>{"Pak.pak", "PAK0.PAK", "pak1.pak",
                                      "PAK2.PAK", "PAK10.PAK"}));
}

#ifndef _WIN32  // links and FIFOs as POSIX has them
TEST(RealListing, OnlyDirectoriesAndRegularFilesAreListed) {
  TempTree tree;
  tree.dir("outside/target");
  tree.file("outside/file", "x");
  tree.dir("start/REAL");
  fs::create_directory_symlink(tree.path("outside/target"),
                               tree.path("start/LINKDIR"));
  fs::create_symlink(tree.path("outside/file"), tree.path("start/LINKFILE"));
  fs::create_symlink(tree.path("nowhere"), tree.path("start/DANGLING"));
  ASSERT_EQ(::mkfifo(tree.path("start/FIFO").c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(tree.path("start/PAK9.PAK").c_str(), 0600), 0);
  InDirectory in(tree.path("start"));
  NativeDisk disk;
  Listing l(disk);
  EXPECT_EQ(all(l, "*", 16), (std::vector<std::string>{"LINKFILE", "REAL"}));
  EXPECT_TRUE(all(l, "PAK*.PAK", 39).empty());
}

#endif

TEST_F(ListingTest, NextAfterTheEndKeepsGivingEmpty) {
  tree.dir("A");
  MemoryDisk disk(tree);
  Listing l(disk);
  EXPECT_EQ(l.first("*", 16), "A");
  for (int i = 0; i < 3; ++i) EXPECT_EQ(l.next(), "");
}

TEST_F(ListingTest, NextBeforeAnyListingFailsWithFive) {
  MemoryDisk disk(tree);
  Listing l(disk);
  try {
    l.next();
    FAIL();
  } catch (const Failure& f) {
    EXPECT_EQ(f.number, 5);
  }
}

// No match is the empty text; a directory that cannot be read is no empty
// one, and the listing gives nothing of it afterwards.
TEST_F(ListingTest, NoMatchIsEmptyButAFailedReadFails) {
  tree.dir("A");
  MemoryDisk real(tree);
  FaultyDisk disk(real);
  Listing l(disk);
  EXPECT_EQ(l.first("PAK*.PAK", 39), "");
  EXPECT_EQ(l.first("*.*", 8), "");  // no volume labels here
  for (Op op : {Op::list, Op::stamp}) {
    tree.file("f" + std::to_string(static_cast<int>(op)), "");  // a new stamp
    disk.fail({.op = op, .nth = disk.calls(op) + 1, .number = err::device_io});
    EXPECT_EQ(failure_of([&] { l.first("*", 16); }), err::device_io)
        << op_name(op);
    EXPECT_EQ(l.next(), "") << op_name(op);
    EXPECT_EQ(l.first("*", 16), "A") << op_name(op);  // the next read works
  }
}

TEST_F(ListingTest, UnchangedDirectoryIsReadOnceAndSeekFindsItsPlace) {
  for (const char* d : {"a", "b", "c", "d"}) tree.dir(d);
  MemoryDisk real(tree);
  FaultyDisk disk(real);
  Listing l(disk);
  EXPECT_EQ(l.first("*", 16), "a");
  EXPECT_EQ(l.first("*", 16), "a");
  EXPECT_EQ(disk.calls(Op::list), 1);
  EXPECT_EQ(l.seek("b"), "b");
  EXPECT_EQ(l.next(), "c");
  // A name that is gone: the listing goes on after where it stood.
  EXPECT_EQ(l.seek("bb"), "");
  EXPECT_EQ(l.next(), "c");
  EXPECT_EQ(l.seek("zz"), "");
  EXPECT_EQ(l.next(), "");
  // A change is seen.
  tree.dir("e");
  EXPECT_EQ(all(l, "*", 16).size(), 5u);
  EXPECT_EQ(disk.calls(Op::list), 2);
}

// Listings made elsewhere, each for the stamp it was made at.
class ListedElsewhere final : public ListingsAhead {
 public:
  void add(const DirStamp& stamp, DirEntries entries) {
    entries.sort(listed_before);
    made_.push_back({stamp, std::move(entries)});
  }
  std::optional<DirEntries> take_listing(const DirStamp& stamp) override {
    for (auto& [at, entries] : made_)
      if (at == stamp) return std::move(entries);
    return std::nullopt;
  }

 private:
  std::vector<std::pair<DirStamp, DirEntries>> made_;
};

// A directory listed elsewhere is not read again while its stamp is the
// one it was listed at; one changed since is read, and what changed seen.
TEST_F(ListingTest, AListingMadeAheadIsTakenOnlyWhileTheStampHolds) {
  for (const char* d : {"x/b", "x/a", "y/c"}) tree.dir(d);
  MemoryDisk real(tree);
  FaultyDisk disk(real);
  ListedElsewhere ahead;
  for (const char* d : {"x", "y"}) {
    std::shared_ptr<Directory> dir = real.here().open_directory(d);
    ahead.add(*dir->stamp(), dir->list());
  }
  tree.dir("y/d");  // after y was listed
  Listing l(disk);
  l.take_listings_from(&ahead);
  disk.change_directory("x");
  l.moved();
  EXPECT_EQ(all(l, "*", 16), (std::vector<std::string>{"a", "b"}));
  EXPECT_EQ(disk.calls(Op::list), 0);
  disk.change_directory("..");
  l.moved();
  disk.change_directory("y");
  l.moved();
  EXPECT_EQ(all(l, "*", 16), (std::vector<std::string>{"c", "d"}));
  EXPECT_EQ(disk.calls(Op::list), 1);
}

// The directories on the current path keep their listings whatever the
// budget of the others: coming back up, the parent is not read again.
TEST_F(ListingTest, TheDirectoriesOnThePathAreReadOnce) {
  for (const char* d : {"a/x", "b/x", "c/x", "d/x"}) tree.dir(d);
  MemoryDisk real(tree);
  FaultyDisk disk(real);
  Listing l(disk, /*cache_budget=*/1);
  auto enter = [&](const char* name) {
    disk.change_directory(name);
    l.moved();
  };
  auto leave = [&] {
    disk.change_directory("..");
    l.moved();
  };
  EXPECT_EQ(l.first("*", 16), "a");
  for (const char* d : {"a", "b", "c", "d"}) {
    enter(d);
    EXPECT_EQ(l.first("*", 16), "x");
    enter("x");
    EXPECT_EQ(l.first("*", 16), "");
    leave();
    EXPECT_EQ(l.first("*", 16), "x");
    leave();
    EXPECT_EQ(l.first("*", 16), "a");
    EXPECT_EQ(l.seek(d), d);
  }
  EXPECT_EQ(disk.calls(Op::list), 1 + 4 + 4);
}

// Going up from a directory whose parent was removed climbs two levels at
// once: the listing follows, and the start's listing is still the one kept.
TEST_F(ListingTest, AClimbOfSeveralLevelsIsFollowed) {
  tree.dir("a/x/y");
  MemoryDisk real(tree);
  FaultyDisk disk(real);
  Listing l(disk, /*cache_budget=*/1);
  EXPECT_EQ(l.first("*", 16), "a");
  for (const char* d : {"a", "x", "y"}) {
    disk.change_directory(d);
    l.moved();
    l.first("*", 16);
  }
  tree.remove("a/x");
  disk.change_directory("..");
  l.moved();
  EXPECT_EQ(disk.depth(), 1u);
  EXPECT_EQ(l.first("*", 16), "");
  const long lists = disk.calls(Op::list);
  disk.change_directory("..");
  l.moved();
  EXPECT_EQ(l.first("*", 16), "a");
  EXPECT_EQ(disk.calls(Op::list), lists);
}

}  // namespace
}  // namespace mapscan::testing
