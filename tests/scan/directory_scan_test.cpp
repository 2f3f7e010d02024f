// One directory's scan, run as the whole program in a directory without
// subdirectories, on archives built here.
#include "scan/directory_scan.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <string>
#include <utility>

#include "run/locations.h"
#include "support/archive.h"
#include "support/harness.h"
#include "support/memory_disk.h"
#include "support/occurrences.h"

namespace mapscan::testing {
namespace {

using Lines = std::vector<std::string>;

// "fehler" is printed where the cursor stands, also after an echoed name.
long fehler(const RunResult& r) {
  return count_occurrences(r.console, "fehler");
}

// The scan's logic on a tree in memory; what only a real system shows (a
// file's times, its permissions, another process's writes) on a real one.
class ScanTest : public ::testing::Test {
 protected:
  MemoryTree tree;
  template <class Tree>
  static void two_archives(Tree& t) {
    t.file("PAK0.PAK", filler(500) + worldspawn("lv11", "Lantern") +
                           filler(100) + worldspawn("lv12", "Quarry"));
    t.file("PAK1.PAK", filler(40000) + worldspawn("lv21", "Moss"));
  }
  void two_archives() { two_archives(tree); }
};

TEST_F(ScanTest, DirectoryWithoutArchivesGetsAnEmptyMapList) {
  tree.file("maps.lst", "left from before\r\n");
  RunResult r = run_in(tree);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.console,
            "mapscan test run\nBitte Warten...\nwait...\nProgrammende\nend\n");
  EXPECT_EQ(tree.read("maps.lst"), "");
}

TEST_F(ScanTest, ArchivesAreReadInOrderIntoOneMapList) {
  two_archives();
  RunResult r = run_in(tree);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.lines(), (Lines{"lv11 \"Lantern\"", "lv12 \"Quarry\"",
                              "lv21 \"Moss\"", "Programmende", "end"}));
  const std::string want =
      "lv11 \"Lantern\"\r\nlv12 \"Quarry\"\r\nlv21 \"Moss\"\r\n";
  EXPECT_EQ(tree.read("maps.lst"), want);
  // A second run makes the same file, not a longer one.
  run_in(tree);
  EXPECT_EQ(tree.read("maps.lst"), want);
}

// A run over what an earlier run listed writes nothing where nothing
// changed, even across the archives of one list (it is neither cut at an
// archive's end nor written again by the append that follows), and writes
// from the first change on where something did; threads or not.
TEST(ScanAgain, LeavesAListUntouchedUnlessItChanged) {
  const std::string lv1 = worldspawn("lv11", "Lantern") + filler(100) +
                          worldspawn("lv12", "Quarry");
  const std::string lv2 = worldspawn("lv21", "Moss");
  struct Case {
    const char* what;
    std::function<void(TempTree&)> change;
    std::string list;  // after the second run
    long writes, cuts;
  } cases[] = {
      {"nothing changed", [](TempTree&) {}, "", 0, 0},
      {"the second archive changed",
       [](TempTree& t) {
         t.file("PAK1.PAK",
                filler(40000) + worldspawn("lv21", "Mist") + filler(40000));
       },
       "lv11 \"Lantern\"\r\nlv12 \"Quarry\"\r\nlv21 \"Mist\"\r\n", 1, 1},
      {"the first archive changed",
       [](TempTree& t) {
         t.file("PAK0.PAK",
                filler(500) + worldspawn("lv10", "Ash") + filler(40000));
       },
       "lv10 \"Ash\"\r\nlv21 \"Moss\"\r\n", 2, 1},
      {"the second archive gone",
       [](TempTree& t) { fs::remove(t.path("PAK1.PAK")); },
       "lv11 \"Lantern\"\r\nlv12 \"Quarry\"\r\n", 0, 1},
      {"an archive added",
       [](TempTree& t) {
         t.file("PAK2.PAK",
                filler(40000) + worldspawn("lv31", "Dune") + filler(40000));
       },
       "lv11 \"Lantern\"\r\nlv12 \"Quarry\"\r\nlv21 \"Moss\"\r\nlv31 "
       "\"Dune\"\r\n",
       1, 0},
  };
  for (const Case& c : cases)
    for (unsigned ahead : {0U, 2U}) {
      SCOPED_TRACE(std::string(c.what) + (ahead ? ", threads" : ""));
      TempTree t;
      t.file("PAK0.PAK", filler(500) + lv1 + filler(40000));
      t.file("PAK1.PAK", filler(40000) + lv2 + filler(40000));
      ASSERT_EQ(run_in(t.root()).status, 0);
      const std::string first = t.read("maps.lst");
      // Long ago, so that a write now could not leave the time as it was.
      const auto before =
          fs::last_write_time(t.path("maps.lst")) - std::chrono::hours(50);
      fs::last_write_time(t.path("maps.lst"), before);
      c.change(t);
      const RunResult r = run_in(
          t.root(), [](FaultyDisk&) {}, nullptr, ahead);
      EXPECT_EQ(r.status, 0) << r.console;
      const std::string want = c.list.empty() ? first : c.list;
      EXPECT_EQ(t.read("maps.lst"), want);
      EXPECT_EQ(r.calls[static_cast<std::size_t>(Op::write)], c.writes);
      EXPECT_EQ(r.calls[static_cast<std::size_t>(Op::cut)], c.cuts);
      EXPECT_EQ(fs::last_write_time(t.path("maps.lst")) == before,
                want == first);
    }
}

TEST_F(ScanTest, NamesOfAnyCaseReadOnlyArchivesAndNoDirectories) {
  TempTree real;
  real.file("pak0.pak", worldspawn("low", "Lower"));
  fs::permissions(real.file("PAK1.PAK", worldspawn("ro", "ReadOnly")),
                  fs::perms::owner_read);
  real.dir("PAK2.PAK");
  real.file("PAK3.PAK.OLD", worldspawn("old", "Old"));
  RunResult r = run_in(real.root());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(real.read("maps.lst"), "low \"Lower\"\r\nro \"ReadOnly\"\r\n");
}

TEST_F(ScanTest, DiskFullKeepsWhatFitAndTheNextArchiveAppendsAfterIt) {
  two_archives();
  struct Case {
    long write;           // the failing write: each read's lines go out in one
    std::size_t partial;  // what of it reached the file
    std::string map_list;
    long fehler;
  } cases[] = {
      // The first write fails after 2 bytes; C17 fails on the closed list,
      // the second entry's two writes too, then C2 on the closed archive.
      {1, 2, "lvlv21 \"Moss\"\r\n", 1 + 1 + 2 + 1},
      // It fails in the second line: the first stands, the second entry's
      // C14 fails as its own write would have.
      {1, 18, "lv11 \"Lantern\"\r\nlvlv21 \"Moss\"\r\n", 1 + 1 + 1},
      {2, 2, "lv11 \"Lantern\"\r\nlv12 \"Quarry\"\r\nlv", 1 + 1 + 1},
  };
  for (const Case& c : cases) {
    tree.remove("maps.lst");  // none of it the same
    RunResult r = run_in(tree, [&](FaultyDisk& d) {
      d.fail({.op = Op::write,
              .nth = c.write,
              .number = err::disk_full,
              .partial = c.partial});
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(tree.read("maps.lst"), c.map_list) << "write " << c.write;
    EXPECT_EQ(fehler(r), c.fehler) << r.console;
  }
}

// An archive of `bytes` bytes of short keys under one long title: many
// reads, each with many lines longer than its keys.
std::string many_short_keys(std::size_t bytes) {
  std::string a = worldspawn("w0", std::string(40, 'T'));
  for (int i = 1; a.size() < bytes; ++i)
    a += "\"nextmap\" \"m" + std::to_string(i) + "\"\n";
  return a;
}

// The lines of several reads go out in one write, up to 256 KB of them: an
// archive of four reads makes more than that, and the list, the console
// and the status are those of a write per piece.
TEST_F(ScanTest, TheLinesOfSeveralReadsGoOutInWritesOf256KB) {
  tree.file("PAK0.PAK", many_short_keys(120000));
  const RunResult pieces = run_in(
      tree, [](FaultyDisk&) {}, nullptr, 0, false);
  const std::string want = tree.read("maps.lst");
  tree.remove("maps.lst");
  const RunResult whole = run_in(tree);
  EXPECT_EQ(whole.console, pieces.console);
  EXPECT_EQ(tree.read("maps.lst"), want);
  ASSERT_GT(want.size(), std::size_t{256 * 1024});
  ASSERT_LT(want.size(), std::size_t{512 * 1024});
  EXPECT_EQ(whole.calls[static_cast<std::size_t>(Op::write)], 2);
}

// Each line is made in rooms kept from the line before (the scan's pieces,
// the one write's lines looked at ahead): lines of every length after one
// another, long before short before empty, across reads, are each exactly
// their name and title, in one write or a write per piece, on the console
// too. A value is at most 40 bytes: a longer one is cut there.
TEST_F(ScanTest, LinesOfEveryLengthAfterOneAnotherAreEachTheirOwn) {
  const std::string l40(40, 'q');
  const std::string l45 = std::string(40, 'r') + "sssss";
  const std::pair<std::string, std::string> maps[] = {
      {l40, l40},   {"f", ""},  {"fen_marsh_0016ab", "Quiet Harbour_15"},
      {"fen", "Q"}, {l45, l45}, {"fen_marsh_015ab", "Quiet Harbour_016"},
      {"g", l40},   {l40, ""},  {"h", "Lantern"},
  };
  std::string bytes;
  std::string want;
  Lines echoed;
  for (std::size_t i = 0; i < std::size(maps); ++i) {
    const auto& [name, title] = maps[i];
    bytes += filler(i % 3 == 0 ? 30000 : 300, static_cast<std::uint32_t>(i)) +
             worldspawn(name, title);
    const std::string line =
        name.substr(0, 40) + " \"" + title.substr(0, 40) + "\"";
    want += line + "\r\n";
    echoed.push_back(line);
  }
  echoed.insert(echoed.end(), {"Programmende", "end"});
  tree.file("PAK0.PAK", bytes);
  for (const bool whole : {true, false}) {
    SCOPED_TRACE(whole ? "one write" : "a write per piece");
    tree.remove("maps.lst");
    const RunResult r = run_in(
        tree, [](FaultyDisk&) {}, nullptr, 0, whole);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(r.lines(), echoed);
    EXPECT_EQ(tree.read("maps.lst"), want);
  }
}

// The reads whose lines went out ahead were made before their turn: what
// stops the archive among them (a read that fails part way or at once, a
// disk that fills up, Esc) leaves the console, the standard error, the
// status and the map lists of a write per piece; searched ahead too, where
// what stops it is not the walk's own read.
TEST_F(ScanTest, WhatStopsAnArchiveAmongReadsWrittenAheadEndsAsAWritePerPiece) {
  const auto files = [](MemoryTree& t) {
    t.file("PAK0.PAK", many_short_keys(300000));
    t.file("PAK1.PAK", filler(100) + worldspawn("lv21", "Moss"));
  };
  struct Case {
    std::string what;
    std::function<void(FaultyDisk&)> faults;
    bool ahead_too;
    int esc_at = 0;  // the step Esc is serviced before, its nth time
    int esc_nth = 1;
  } cases[] = {
      {"the third read gets some bytes, the fourth fails",
       [](FaultyDisk& d) {
         d.fail({.op = Op::read,
                 .nth = 1,
                 .number = err::device_io,
                 .partial = 70000});
       },
       false},
      {"the second block's read fails",
       [](FaultyDisk& d) {
         d.fail({.op = Op::read, .nth = 2, .number = err::device_io});
       },
       false},
      {"the disk fills up in the third read's lines",
       [](FaultyDisk& d) { d.fill_up(200000); }, true},
      {"Esc in the first read's lines", [](FaultyDisk&) {}, true, loc::C16, 30},
      {"Esc at the third read", [](FaultyDisk&) {}, true, loc::C5, 3},
  };
  for (const Case& c : cases)
    for (unsigned ahead : {0U, 2U}) {
      if (ahead && !c.ahead_too) continue;
      MemoryTree pieces_tree;
      files(pieces_tree);
      ScriptedKeyboard esc_pieces(c.esc_at, c.esc_nth);
      const RunResult pieces = run_in(
          pieces_tree, c.faults, c.esc_at ? &esc_pieces : nullptr, 0, false);
      MemoryTree whole_tree;
      files(whole_tree);
      ScriptedKeyboard esc_whole(c.esc_at, c.esc_nth);
      const RunResult whole = run_in(
          whole_tree, c.faults, c.esc_at ? &esc_whole : nullptr, ahead, true);
      const std::string what = c.what + ", " + std::to_string(ahead);
      EXPECT_TRUE(whole.console == pieces.console) << what;
      EXPECT_EQ(whole.errors, pieces.errors) << what;
      EXPECT_EQ(whole.status, pieces.status) << what;
      // Lists too long to show.
      EXPECT_TRUE(whole_tree.read("maps.lst") == pieces_tree.read("maps.lst"))
          << what;
      EXPECT_GT(pieces_tree.read("maps.lst").size(), 0U) << what;
    }
}

// One fault in a scan: the "fehler" it costs, where the run goes on, and
// what the map list then holds (none: it was never made).
TEST_F(ScanTest, AFaultCostsItsFehlerAndTheScanGoesOn) {
  const auto two_archives = [](MemoryTree& t) {
    t.file("PAK0.PAK", filler(500) + worldspawn("lv11", "Lantern") +
                           filler(100) + worldspawn("lv12", "Quarry"));
    t.file("PAK1.PAK", filler(40000) + worldspawn("lv21", "Moss"));
  };
  const auto two_archives_and_a_list = [&](MemoryTree& t) {
    two_archives(t);
    t.file("maps.lst", "old\r\n");
  };
  struct Case {
    const char* what;
    std::function<void(MemoryTree&)> files;
    std::function<void(FaultyDisk&)> faults;
    int status;
    std::optional<Lines> lines;  // none: not compared
    long fehler;
    std::optional<std::string> map_list;  // none: not there
  } cases[] = {
      // S2; two entries whose writes fail twice each; C2 ends the archive;
      // then S10 and C2 for the second archive, which is not read.
      {"the map list cannot be created",
       [](MemoryTree& t) {
         t.file("PAK0.PAK", worldspawn("a", "A") + worldspawn("b", "B"));
         t.file("PAK1.PAK", worldspawn("c", "C"));
       },
       [](FaultyDisk& d) {
         d.fail({.op = Op::open_write, .number = err::access_refused});
       },
       1, std::nullopt, 1 + 2 * 2 + 1 + 2, std::nullopt},
      {"the map list cannot be created, an archive without entries",
       [](MemoryTree& t) { t.file("PAK0.PAK", filler(100)); },
       [](FaultyDisk& d) {
         d.fail(
             {.op = Op::open_write, .nth = 1, .number = err::write_protected});
       },
       1, Lines{"fehler", "Programmende", "end"}, 1, std::nullopt},
      // Skipped with two "fehler": S5 and C2.
      {"an archive cannot be opened", two_archives_and_a_list,
       [](FaultyDisk& d) {
         d.fail({.op = Op::open_read, .nth = 1, .number = err::access_refused});
       },
       1, Lines{"fehler", "fehler", "lv21 \"Moss\"", "Programmende", "end"}, 2,
       "lv21 \"Moss\"\r\n"},
      // One "fehler", and no archive passes for read: the list, emptied at
      // S2, stays empty.
      {"the archives cannot be listed", two_archives_and_a_list,
       [](FaultyDisk& d) {
         // The start's second listing, the scan's.
         d.fail(
             {.op = Op::stamp, .path = "", .nth = 2, .number = err::device_io});
         d.fail({.op = Op::open_read,
                 .nth = 1,
                 .number = err::device_io});  // none is opened
       },
       1, Lines{"fehler", "Programmende", "end"}, 1, ""},
      // The entries in the bytes that arrived are written; the failure
      // comes at the next read and ends that archive.
      {"a read fails after some bytes arrived", two_archives_and_a_list,
       [](FaultyDisk& d) {
         d.fail({.op = Op::read,
                 .nth = 1,
                 .number = err::device_io,
                 .partial = 600});
       },
       1,
       Lines{"lv11 \"Lantern\"", "fehler", "fehler", "lv21 \"Moss\"",
             "Programmende", "end"},
       2, "lv11 \"Lantern\"\r\nlv21 \"Moss\"\r\n"},
      // The policy's own close of all files fails: fatal, and the prompt
      // starts on a new line. (The cut it fails is of the old list, which
      // then stays whole.)
      {"closing all files fails", two_archives_and_a_list,
       [](FaultyDisk& d) {
         d.fail({.op = Op::read, .nth = 1, .number = err::device_io});
         d.fail({.op = Op::cut, .nth = 1, .number = err::write_protected});
       },
       2, Lines{"fehler", "Error 70 at pgm-ctr: 399"}, 1, "old\r\n"},
  };
  for (const Case& c : cases) {
    MemoryTree t;
    c.files(t);
    RunResult r = run_in(t, c.faults);
    EXPECT_EQ(r.status, c.status) << c.what << "\n" << r.console;
    if (c.lines) {
      EXPECT_EQ(r.lines(), *c.lines) << c.what;
    }
    EXPECT_EQ(fehler(r), c.fehler) << c.what << "\n" << r.console;
    EXPECT_EQ(r.console.back(), '\n') << c.what;
    if (c.map_list) {
      EXPECT_EQ(t.read("maps.lst"), *c.map_list) << c.what;
    } else {
      EXPECT_FALSE(t.exists("maps.lst")) << c.what;
    }
  }
}

// The line goes out in one write at C14; whatever of it C17 did not count
// yet is cut, in the map list made at S2 and in the one reopened at S10.
TEST_F(ScanTest, EscBetweenWritingNameAndTitleLeavesTheNameInTheMapList) {
  two_archives();
  struct Case {
    int nth;  // which C16 Esc is serviced at
    std::string map_list;
    Lines lines;
  } cases[] = {
      {2,
       "lv11 \"Lantern\"\r\nlv12 \"",
       {"lv11 \"Lantern\"", "lv12 \"Programmende"}},
      {3,
       "lv11 \"Lantern\"\r\nlv12 \"Quarry\"\r\nlv21 \"",
       {"lv11 \"Lantern\"", "lv12 \"Quarry\"", "lv21 \"Programmende"}},
  };
  for (const Case& c : cases) {
    ScriptedKeyboard esc(loc::C16, c.nth);
    RunResult r = run_in(tree, &esc);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(tree.read("maps.lst"), c.map_list) << c.nth;
    // "Programmende" is printed at the cursor, right after the echoed name.
    EXPECT_EQ(r.lines(), c.lines) << c.nth;
  }
}

#ifndef _WIN32
// Runs `change` just before the first time the step at `location` begins.
class StepHook final : public Keyboard {
 public:
  StepHook(int location, std::function<void()> change)
      : location_(location), change_(std::move(change)) {}
  void enable_escape_trap() override {}
  bool escape_pressed(int next_step) override {
    if (next_step == location_ && change_) std::exchange(change_, {})();
    return false;
  }

 private:
  int location_;
  std::function<void()> change_;
};
#endif

// A list held uncut between two archives is cut to what was written where
// the run ends before the next one (Esc), and not taken up again where
// someone else changed it meanwhile: the one held is cut as the close
// would have cut it, and the name is opened for append, whatever it is.
TEST_F(ScanTest, AListHeldBetweenArchivesIsCutWhereTheRunEndsOrItChanged) {
  const std::string all =
      "lv11 \"Lantern\"\r\nlv12 \"Quarry\"\r\nlv21 \"Moss\"\r\n";
  const std::string first = "lv11 \"Lantern\"\r\nlv12 \"Quarry\"\r\n";
  struct EscCase {
    int at;  // the step Esc is serviced before
    unsigned ahead;
  } escs[] = {{loc::S7, 0}, {loc::S9, 0}, {loc::S10, 2}};
  for (const EscCase& c : escs) {
    two_archives();
    run_in(tree);
    ASSERT_EQ(tree.read("maps.lst"), all);
    ScriptedKeyboard esc(c.at, 1);
    RunResult r = run_in(
        tree, [](FaultyDisk&) {}, &esc, c.ahead);
    EXPECT_EQ(r.status, 0) << c.at;
    EXPECT_EQ(tree.read("maps.lst"), first) << c.at;
  }
#ifndef _WIN32  // Windows shares a held list for reading only: no one else
                // may change it
  TempTree real;
  struct Change {
    const char* what;
    std::function<void()> change;
    std::string map_list;  // of the name, at the end
  } changes[] = {
      {"replaced",
       [&] {
         real.file("other.tmp", "kept\r\n");
         fs::rename(real.path("other.tmp"), real.path("maps.lst"));
       },
       "kept\r\nlv21 \"Moss\"\r\n"},
      {"written to",
       [&] {
         std::ofstream(real.path("maps.lst"), std::ios::app) << "more\r\n";
       },
       all},
  };
  for (const Change& c : changes) {
    two_archives(real);
    run_in(real.root());
    StepHook hook(loc::S10, c.change);
    RunResult r = run_in(real.root(), &hook);
    EXPECT_EQ(r.status, 0) << c.what;
    EXPECT_EQ(real.read("maps.lst"), c.map_list) << c.what;
  }
#endif
}

}  // namespace
}  // namespace mapscan::testing
