// Whole runs over trees: which directories are scanned, in which order.
#include "walk/directory_walk.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>

#include "support/archive.h"
#include "support/harness.h"

namespace mapscan::testing {
namespace {

using Lines = std::vector<std::string>;

// Gives each directory an archive with a name of its own, so the order of the entries on the
// console shows the order of the scans.
class WalkTest : public ::testing::Test {
 protected:
  TempTree tree;
  // A directory whose scan prints one entry named after it.
  void scanned(const std::string& rel, const std::string& name) {
    // The start itself is the empty path: it gets no slash, which would turn the name into an
    // absolute path.
    tree.file((rel.empty() ? "" : rel + "/") + "PAK0.PAK",
              worldspawn(name, "T"));
  }
  // Builds the whole expected console, closing lines included, so an extra, missing or misplaced
  // entry fails the comparison.
  static Lines entries(const Lines& names) {
    Lines out;
    for (const auto& n : names) out.push_back(n + " \"T\"");
    out.push_back("Programmende");
    out.push_back("end");
    return out;
  }
};

TEST_F(WalkTest, ScansEachDirectoryAfterItsSubdirectories) {
  struct Case {
    const char* what;
    std::vector<std::pair<std::string, std::string>> dirs;  // path, entry
    // For "siblings" that is x1, x, y1, y, s: all of X is finished before Y begins, and the start
    // comes last.
    Lines order;
  } cases[] = {
      {"nested",
       {{"", "s"}, {"A", "a"}, {"A/B", "b"}, {"A/B/C", "c"}},
       {"c", "b", "a", "s"}},
      {"siblings",
       {{"", "s"}, {"X", "x"}, {"X/X1", "x1"}, {"Y", "y"}, {"Y/Y1", "y1"}},
       {"x1", "x", "y1", "y", "s"}},
      {"names that hold the parent's own",
       {{"", "s"}, {"g", "g"}, {"g/g", "gg"}, {"g/go", "ggo"}},
       {"gg", "ggo", "g", "s"}},
  };
  for (const Case& c : cases) {
    // A fresh tree per case, so that no directory or list of one case is met by the next.
    TempTree t;
    for (const auto& [dir, name] : c.dirs) {
      t.dir(dir);
      t.file((dir.empty() ? "" : dir + "/") + "PAK0.PAK",
             worldspawn(name, "T"));
    }
    RunResult r = run_in(t.root());
    EXPECT_EQ(r.status, 0) << c.what;
    EXPECT_EQ(r.lines(), entries(c.order)) << c.what;
    // The console shows only the order; the lists show that each entry was also written in the
    // directory it came from.
    for (const auto& [dir, name] : c.dirs)
      EXPECT_EQ(t.read((dir.empty() ? "" : dir + "/") + "maps.lst"),
                name + " \"T\"\r\n")
          << c.what << ": " << dir;
  }
}

#ifndef _WIN32  // dot-files and links as POSIX has them
TEST_F(WalkTest, PlainFilesExtensionsHiddenAndLinksAreNotEntered) {
  scanned("", "s");
  // A name without a dot, so only its type tells it from a directory.
  tree.file("README", "read me");
  scanned("A", "a");
  scanned("MAPS.OLD", "old");
  scanned("MAPS.OLD/SUB", "oldsub");
  scanned(".hidden", "hidden");
  scanned(".hidden/SUB", "hiddensub");
  scanned("B", "b");
  tree.dir("outside");
  scanned("outside", "out");
  // Were the link entered, "out" would come up twice in the output.
  fs::create_directory_symlink(tree.path("outside"), tree.path("LINK"));
  RunResult r = run_in(tree.root());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.lines(), entries({"a", "b", "out", "s"}));
  for (const char* never : {"MAPS.OLD/maps.lst", "MAPS.OLD/SUB/maps.lst",
                            ".hidden/maps.lst", ".hidden/SUB/maps.lst"})
    EXPECT_FALSE(tree.exists(never)) << never;
  EXPECT_EQ(tree.read("README"), "read me");
}

#endif

TEST_F(WalkTest, DirectoryThatCannotBeEnteredIsSkippedSilently) {
  scanned("", "s");
  scanned("A", "a");
  scanned("B", "b");
  scanned("C", "c");
  RunResult r = run_in(tree.root(), [](FaultyDisk& d) {
    // Narrowed to B, so that the count of 1 in the next rule means B's own first change of
    // directory, not A's.
    d.only_name("B");
    d.fail(Op::change_directory, 1, 75);
  });
  EXPECT_EQ(r.status, 0);
  // No "fehler" line stands between the entries, and C after B is still scanned.
  EXPECT_EQ(r.lines(), entries({"a", "c", "s"}));
  EXPECT_FALSE(tree.exists("B/maps.lst"));
}

TEST_F(WalkTest, DirectoryRemovedWhileTheRunIsInItOrBelowIt) {
  struct Case {
    const char* removed;
    // Losing A/B costs only C's entry, shown as "fehler"; losing A costs A's entry too, as A is
    // scanned after what lies below it.
    Lines lines;
  } cases[] = {
      {"A/B",
       {"fehler", "a \"T\"", "d \"T\"", "s \"T\"", "Programmende", "end"}},
      {"A", {"fehler", "d \"T\"", "s \"T\"", "Programmende", "end"}},
  };
  for (const Case& c : cases) {
    TempTree t;
    for (auto [dir, name] :
         {std::pair{"", "s"}, {"A", "a"}, {"A/B/C", "c"}, {"D", "d"}}) {
      t.dir(dir);
      t.file(std::string(dir) + (*dir ? "/" : "") + "PAK0.PAK",
             worldspawn(name, "T"));
    }
    // The first scan is C's: take the tree away under it.
    fs::path gone = t.path(c.removed);
    RunResult r = run_in(t.root(), [&](FaultyDisk& d) {
      // C is the deepest directory and so scanned first, which makes the first open for writing
      // that of its list.
      d.before(Op::open_write, 1, [gone] { fs::remove_all(gone); });
    });
    EXPECT_EQ(r.status, 1) << c.removed;
    EXPECT_EQ(r.lines(), c.lines) << c.removed;
    // D's list in its proper place shows that the walk found its way back to the start after the
    // loss.
    EXPECT_EQ(t.read("D/maps.lst"), "d \"T\"\r\n") << c.removed;
  }
}

#ifndef _WIN32  // built with the POSIX calls
// Makes `levels` nested directories of long names below the current one
// and runs `at_each` in every one, deepest first on the way back up.
template <class F>
void deep(int levels, const std::string& name, F at_each, bool make) {
  int fd = ::open(".", O_RDONLY | O_DIRECTORY);
  for (int i = 0; i < levels; ++i) {
    if (make) {
      ASSERT_EQ(::mkdir(name.c_str(), 0777), 0);
    }
    // One name at a time, since a path to the bottom would exceed what a single system call
    // accepts.
    ASSERT_EQ(::chdir(name.c_str()), 0);
  }
  for (int i = 0; i < levels; ++i) {
    at_each();
    ASSERT_EQ(::chdir(".."), 0);
  }
  ASSERT_EQ(::fchdir(fd), 0);
  ::close(fd);
}

TEST_F(WalkTest, TreeDeeperThanPathMaxIsWalkedToTheBottom) {
  const std::string name(200, 'd');
  // With a PATH_MAX of 4096 this gives 20 + 10 = 30 levels, a path of about 6000 characters.
  const int levels = PATH_MAX / 200 + 10;
  {
    InDirectory in(tree.root());
    deep(
        levels, name, [] {}, true);
  }
  RunResult r = run_in(tree.root());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.lines(), (Lines{"Programmende", "end"}));
  InDirectory in(tree.root());
  int found = 0;
  deep(
      levels, name,
      [&] {
        // Counts this level's list, then deletes it so the directory is empty when the level above
        // removes it. The bottom has no such child, and the failing rmdir there is ignored.
        found += ::access("maps.lst", F_OK) == 0;
        ::unlink("maps.lst");
        ::rmdir(name.c_str());
      },
      false);
  // The start's own list is not counted, as the helper calls back only in the directories below
  // it.
  EXPECT_EQ(found, levels);
  ::rmdir(name.c_str());
}

#endif

TEST_F(WalkTest, AWayUpThatKeepsFailingEndsTheRunInsteadOfLooping) {
  scanned("A", "a");
  for (Op op : {Op::change_directory, Op::current_directory}) {
    RunResult r = run_in(tree.root(), [&](FaultyDisk& d) {
      // The first change of directory goes into A, so the failures begin with the second, on the
      // way back up.
      d.fail(op, op == Op::change_directory ? 2 : 3, 76, /*persistent=*/true);
    });
    EXPECT_EQ(r.status, 2) << op_name(op);
    // The injected 76 must come back in the message.
    EXPECT_NE(r.console.find("Error 76 at pgm-ctr: 2"), std::string::npos)
        << r.console;
  }
}

}  // namespace
}  // namespace mapscan::testing
