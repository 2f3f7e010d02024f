// Whole runs over trees: which directories are scanned, in which order.
#include "walk/directory_walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <climits>
#include <fstream>
#include <functional>
#include <map>
#include <tuple>

#include "os/disk_wrapper.h"
#include "support/archive.h"
#include "support/harness.h"
#include "support/occurrences.h"

namespace mapscan::testing {
namespace {

using Lines = std::vector<std::string>;

class WalkTest : public ::testing::Test {
 protected:
  TempTree tree;
  // A directory whose scan prints one entry named after it.
  void scanned(const std::string& rel, const std::string& name) {
    tree.file((rel.empty() ? "" : rel + "/") + "PAK0.PAK",
              worldspawn(name, "T"));
  }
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
    MemoryTree t;
    for (const auto& [dir, name] : c.dirs) {
      t.dir(dir);
      t.file((dir.empty() ? "" : dir + "/") + "PAK0.PAK",
             worldspawn(name, "T"));
    }
    RunResult r = run_in(t);
    EXPECT_EQ(r.status, 0) << c.what;
    EXPECT_EQ(r.lines(), entries(c.order)) << c.what;
    for (const auto& [dir, name] : c.dirs)
      EXPECT_EQ(t.read((dir.empty() ? "" : dir + "/") + "maps.lst"),
                name + " \"T\"\r\n")
          << c.what << ": " << dir;
  }
}

#ifndef _WIN32  // dot-files and links as POSIX has them
TEST_F(WalkTest, PlainFilesExtensionsHiddenAndLinksAreNotEntered) {
  scanned("", "s");
  tree.file("README", "read me");
  scanned("A", "a");
  scanned("MAPS.OLD", "old");
  scanned("MAPS.OLD/SUB", "oldsub");
  scanned(".hidden", "hidden");
  scanned(".hidden/SUB", "hiddensub");
  scanned("B", "b");
  tree.dir("outside");
  scanned("outside", "out");
  fs::create_directory_symlink(tree.path("outside"), tree.path("LINK"));
  RunResult r = run_in(tree.root());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.lines(), entries({"a", "b", "out", "s"}));
  for (const char* never : {"MAPS.OLD/maps.lst", "MAPS.OLD/SUB/maps.lst",
                            ".hidden/maps.lst", ".hidden/SUB/maps.lst"})
    EXPECT_FALSE(tree.exists(never)) << never;
  EXPECT_EQ(tree.read("README"), "read me");
  // The listing knows README for a plain file: it is not even tried (a
  // failed entry other than "no such directory" would count as an error).
  bool tried = false;
  r = run_in(tree.root(), [&](FaultyDisk& d) {
    d.before({.op = Op::change_directory, .path = "README"},
             [&] { tried = true; });
    d.fail({.op = Op::change_directory,
            .path = "README",
            .number = err::device_io});
  });
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(tried);
}

// The name readdir returns last in `dir`.
std::string last_in_directory_order(const fs::path& dir) {
  std::string last;
  DIR* d = ::opendir(dir.c_str());
  while (const dirent* e = ::readdir(d))
    if (std::string_view(e->d_name) != "." &&
        std::string_view(e->d_name) != "..")
      last = e->d_name;
  ::closedir(d);
  return last;
}

// An entry that cannot be examined is left out alone, also when it is the
// last one read: the archive is read and the subdirectory visited.
TEST_F(WalkTest, AnEntryThatCannotBeExaminedIsLeftOutAlone) {
  struct Case {
    const char* what;
    std::function<void(const fs::path& link)> make;
  } cases[] = {
      {"dangling link",
       [](const fs::path& l) { fs::create_symlink("nowhere", l); }},
      {"link loop",
       [](const fs::path& l) {
         fs::create_symlink(l.filename().string() + "-b", l);
         fs::create_symlink(l.filename(), l.string() + "-b");
       }},
  };
  for (const Case& c : cases) {
    // Link names are tried until one is what the file system returns last.
    TempTree t;
    bool arranged = false;
    for (int attempt = 0; attempt < 64 && !arranged; ++attempt) {
      fs::path a = t.path("a" + std::to_string(attempt));
      fs::create_directory(a);
      t.file(fs::relative(a / "PAK0.PAK", t.root()).string(),
             worldspawn("m1", "T"));
      t.file(fs::relative(a / "sub/PAK0.PAK", t.root()).string(),
             worldspawn("m2", "T"));
      for (const char* n : {"aa", "bb", "qq", "yy", "zz"}) c.make(a / n);
      std::string last = last_in_directory_order(a);
      arranged = last != "PAK0.PAK" && last != "sub";
      if (!arranged) fs::remove_all(a);
    }
    ASSERT_TRUE(arranged) << c.what << ": no link came last";
    RunResult r = run_in(t.root());
    EXPECT_EQ(r.status, 0) << c.what << "\n" << r.console;
    EXPECT_EQ(r.lines(), entries({"m2", "m1"})) << c.what;
    for (const auto& e : fs::directory_iterator(t.root())) {
      if (!e.is_directory()) continue;
      EXPECT_EQ(TempTree::read_file(e.path() / "maps.lst"), "m1 \"T\"\r\n");
      EXPECT_EQ(TempTree::read_file(e.path() / "sub/maps.lst"), "m2 \"T\"\r\n");
    }
  }
}

#endif

// A directory whose listing fails is no empty one: its map list stays as
// it was, the walk goes on, and the exit status says the run is incomplete;
// but a subdirectory whose listing is refused is only not the program's to
// walk (as where it cannot be entered). The start, and a parent the walk
// has been in, always count.
TEST_F(WalkTest, ADirectoryThatCannotBeReadIsSkippedButCounted) {
  struct Case {
    const char* what;
    const char* dir;  // below the start
    long listing;     // the directory's how-manieth listing fails
    int number;
    Lines lines;
    std::vector<std::string> untouched;
    int status = 1;
  } cases[] = {
      {"the start", "", 1, 57, {}, {"", "A", "B", "B/D", "C"}},
      {"the start, refused",
       "",
       1,
       err::access_refused,
       {},
       {"", "A", "B", "B/D", "C"}},
      {"a leaf", "A", 1, 57, {"b \"T\"", "c \"T\"", "s \"T\""}, {"A"}},
      {"a leaf, out of files",
       "A",
       1,
       err::too_many_files,
       {"b \"T\"", "c \"T\"", "s \"T\""},
       {"A"}},
      {"a leaf, refused",
       "A",
       1,
       err::access_refused,
       {"b \"T\"", "c \"T\"", "s \"T\""},
       {"A"},
       0},
      {"a parent after its child",
       "B",
       2,
       57,
       {"a \"T\"", "b \"T\"", "c \"T\"", "s \"T\""},
       {"B"}},
      {"a parent after its child, refused",
       "B",
       2,
       err::access_refused,
       {"a \"T\"", "b \"T\"", "c \"T\"", "s \"T\""},
       {"B"}},
  };
  for (const Case& c : cases) {
    MemoryTree t;
    for (auto [dir, name] :
         {std::pair{"", "s"}, {"A", "a"}, {"B/D", "b"}, {"C", "c"}}) {
      t.dir(dir);
      std::string prefix = *dir ? std::string(dir) + "/" : "";
      t.file(prefix + "PAK0.PAK", worldspawn(name, "T"));
      t.file(prefix + "maps.lst", "old\r\n");
    }
    t.file("B/maps.lst", "old\r\n");  // B holds no archive
    RunResult r = run_in(t, [&](FaultyDisk& d) {
      // Every listing, read anew or from a snapshot, asks the stamp.
      d.fail({.op = Op::stamp,
              .path = c.dir,
              .nth = c.listing,
              .number = c.number});
    });
    Lines want = c.lines;
    want.insert(want.end(), {"Programmende", "end"});
    EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.console;
    EXPECT_EQ(r.lines(), want) << c.what;
    EXPECT_EQ(count_occurrences(r.console, "fehler"), 0) << c.what;
    for (const std::string& dir : c.untouched)
      EXPECT_EQ(t.read(dir.empty() ? "maps.lst" : dir + "/maps.lst"), "old\r\n")
          << c.what << ": " << dir;
  }
}

// A directory the walk may not enter is skipped without a word; one it
// cannot enter for want of open files or memory, or for a device error,
// is skipped too, but never silently: the exit status counts it.
TEST_F(WalkTest, DirectoryThatCannotBeEnteredIsSkippedAndCountedUnlessRefused) {
  struct Case {
    int number, status;
  } cases[] = {{err::access_refused, 0},
               {err::path_not_found, 0},
               {err::too_many_files, 1},
               {err::out_of_memory, 1},
               {err::device_io, 1}};
  for (const Case& c : cases) {
    MemoryTree t;
    for (auto [dir, name] :
         {std::pair{"", "s"}, {"A", "a"}, {"B", "b"}, {"C", "c"}})
      t.file(std::string(dir) + (*dir ? "/" : "") + "PAK0.PAK",
             worldspawn(name, "T"));
    for (unsigned ahead : {0u, 2u}) {
      RunResult r = run_in(
          t,
          [&](FaultyDisk& d) {
            d.fail({.op = Op::change_directory,
                    .path = "B",
                    .nth = 1,
                    .number = c.number});
          },
          nullptr, ahead);
      EXPECT_EQ(r.status, c.status) << c.number << " ahead " << ahead;
      EXPECT_EQ(r.lines(), entries({"a", "c", "s"})) << c.number;
      EXPECT_FALSE(t.exists("B/maps.lst")) << c.number;
    }
  }
}

TEST_F(WalkTest, DirectoryRemovedWhileTheRunIsInItOrBelowIt) {
  struct Case {
    const char* removed;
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
      d.before({.op = Op::open_write, .nth = 1},
               [gone] { fs::remove_all(gone); });
    });
    Lines want = c.lines;
#ifdef _WIN32
    // A removed directory cannot be listed there (on POSIX it lists as
    // empty): the scan's archive listing fails too.
    want.insert(want.begin(), "fehler");
#endif
    EXPECT_EQ(r.status, 1) << c.removed;
    EXPECT_EQ(r.lines(), want) << c.removed;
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
        found += ::access("maps.lst", F_OK) == 0;
        ::unlink("maps.lst");
        ::rmdir(name.c_str());
      },
      false);
  EXPECT_EQ(found, levels);
  ::rmdir(name.c_str());
}

#endif

#ifndef _WIN32
// The walk as it climbed before it took a climb on trust: every climb opens
// the parent by its path and checks it at once.
class ClimbsAtOnce final : public DiskWrapper {
 public:
  using DiskWrapper::DiskWrapper;
  void climb(const DirStamp&) override { target().change_directory(".."); }
  bool enter(std::string_view name) override {
    target().change_directory(name);
    return true;
  }
  bool settle() override { return true; }
};

void put(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary) << bytes;
}

// What a tree changed under the walk does is what it did when every climb
// was checked at once: the same lines, messages, status and files, inside
// the tree and out, on one thread and with threads listing ahead.
TEST(WalkRaces, AClimbTakenOnTrustEndsAsOneCheckedAtOnce) {
  struct Case {
    const char* what;
    const char* during;  // the map list whose closing the change comes before
    std::function<void(const fs::path& start, const fs::path& outside)> change;
  };
  const Case cases[] = {
      {"nothing changes", "p/b/maps.lst", [](auto&, auto&) {}},
      {"the parent moved out of the tree", "p/b/maps.lst",
       [](auto& in, auto& out) { fs::rename(in / "p", out / "p"); }},
      {"the parent moved within the tree", "p/b/maps.lst",
       [](auto& in, auto&) { fs::rename(in / "p", in / "q/p"); }},
      {"the parent replaced by a directory of its name", "p/b/maps.lst",
       [](auto& in, auto& out) {
         fs::rename(in / "p", out / "p");
         fs::create_directories(in / "p/c");
         put(in / "p/c/PAK0.PAK", worldspawn("c2", "T"));
       }},
      {"the parent removed", "p/b/maps.lst",
       [](auto& in, auto&) { fs::remove_all(in / "p"); }},
      {"the parent moved out and a link to it in its place", "p/b/maps.lst",
       [](auto& in, auto& out) {
         fs::rename(in / "p", out / "p");
         fs::create_directory_symlink(out / "p", in / "p");
       }},
      {"the parent swapped with its sibling", "p/b/maps.lst",
       [](auto& in, auto&) {
         fs::rename(in / "p", in / "p.old");
         fs::rename(in / "q", in / "p");
       }},
      {"a sibling added after the directory the walk is in", "p/b/maps.lst",
       [](auto& in, auto&) {
         fs::create_directory(in / "p/bb");
         put(in / "p/bb/PAK0.PAK", worldspawn("bb", "T"));
       }},
      {"the next sibling removed", "p/b/maps.lst",
       [](auto& in, auto&) { fs::remove_all(in / "p/c"); }},
      {"the next sibling made a plain file", "p/b/maps.lst",
       [](auto& in, auto&) {
         fs::remove_all(in / "p/c");
         put(in / "p/c", "x");
       }},
      {"the directory the walk is in moved to the next one's place",
       "p/b/maps.lst",
       [](auto& in, auto&) {
         fs::remove_all(in / "p/c");
         fs::rename(in / "p/b", in / "p/c");
       }},
      {"the last sibling's parent moved out", "p/c/maps.lst",
       [](auto& in, auto& out) { fs::rename(in / "p", out / "p"); }},
      {"the grandparent moved out of the tree", "g/h/x/maps.lst",
       [](auto& in, auto& out) { fs::rename(in / "g", out / "g"); }},
      {"the grandparent replaced by a directory of its name", "g/h/x/maps.lst",
       [](auto& in, auto& out) {
         fs::rename(in / "g", out / "g");
         fs::create_directories(in / "g/h/y");
       }},
  };
  auto run = [](const Case& c, bool on_trust, unsigned threads) {
    auto tree = std::make_unique<TempTree>();
    const fs::path start = tree->dir("start"), outside = tree->dir("outside");
    for (const char* d :
         {"", "p", "p/a", "p/b", "p/c", "q", "g/h/x", "g/h/y"}) {
      std::string name = *d ? std::string(d) : "s";
      std::replace(name.begin(), name.end(), '/', '_');
      tree->file("start/" + std::string(d) + (*d ? "/" : "") + "PAK0.PAK",
                 worldspawn(name, "T"));
    }
    bool changed = false;
    InDirectory in(start);
    NativeDisk real;
    ClimbsAtOnce at_once(real);
    Disk& disk = on_trust ? static_cast<Disk&>(real) : at_once;
    RunResult r = run_on(
        disk,
        [&](FaultyDisk& d) {
          d.before({.op = Op::close, .path = c.during}, [&] {
            if (!std::exchange(changed, true)) c.change(start, outside);
          });
        },
        nullptr, threads);
    EXPECT_TRUE(changed) << c.what;
    return std::tuple{r.status, r.console, r.errors,
                      map_lists_of(tree->root())};
  };
  for (const Case& c : cases)
    for (unsigned threads : {0U, 2U}) {
      const auto [status, console, errors, files] = run(c, true, threads);
      const auto [was_status, was_console, was_errors, were_files] =
          run(c, false, threads);
      const std::string what =
          std::string(c.what) + ", " + std::to_string(threads) + " threads";
      EXPECT_EQ(console, was_console) << what;
      EXPECT_EQ(errors, was_errors) << what;
      EXPECT_EQ(status, was_status) << what;
      EXPECT_EQ(files, were_files) << what;
    }
}
#endif

TEST_F(WalkTest, AWayUpThatKeepsFailingEndsTheRunInsteadOfLooping) {
  MemoryTree t;
  t.file("A/PAK0.PAK", worldspawn("a", "T"));
  RunResult r = run_in(t, [&](FaultyDisk& d) {
    d.fail({.op = Op::change_directory, .nth = 2, .later = true, .number = 76});
  });
  EXPECT_EQ(r.status, 2);
  EXPECT_NE(r.console.find("Error 76 at pgm-ctr: 2"), std::string::npos)
      << r.console;
}

}  // namespace
}  // namespace mapscan::testing
