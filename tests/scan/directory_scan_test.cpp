// One directory's scan, run as the whole program in a directory without
// subdirectories, on archives built here.
#include "scan/directory_scan.h"

#include <gtest/gtest.h>

#include "support/archive.h"
#include "support/harness.h"

namespace mapscan::testing {
namespace {

using Lines = std::vector<std::string>;

// "fehler" is printed where the cursor stands, also after an echoed name.
long fehler(const RunResult& r) {
  return count_occurrences(r.console, "fehler");
}

class ScanTest : public ::testing::Test {
 protected:
  TempTree tree;
  void two_archives() {
    tree.file("PAK0.PAK", filler(500) + worldspawn("lv11", "Lantern") +
                              filler(100) + worldspawn("lv12", "Quarry"));
    tree.file("PAK1.PAK", filler(40000) + worldspawn("lv21", "Moss"));
  }
};

TEST_F(ScanTest, DirectoryWithoutArchivesGetsAnEmptyMapList) {
  tree.file("maps.lst", "left from before\r\n");
  RunResult r = run_in(tree.root());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.console,
            "mapscan test run\nBitte Warten...\nwait...\nProgrammende\nend\n");
  EXPECT_EQ(tree.read("maps.lst"), "");
}

TEST_F(ScanTest, ArchivesAreReadInOrderIntoOneMapList) {
  two_archives();
  RunResult r = run_in(tree.root());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(r.lines(), (Lines{"lv11 \"Lantern\"", "lv12 \"Quarry\"",
                              "lv21 \"Moss\"", "Programmende", "end"}));
  const std::string want =
      "lv11 \"Lantern\"\r\nlv12 \"Quarry\"\r\nlv21 \"Moss\"\r\n";
  EXPECT_EQ(tree.read("maps.lst"), want);
  // A second run makes the same file, not a longer one.
  run_in(tree.root());
  EXPECT_EQ(tree.read("maps.lst"), want);
}

TEST_F(ScanTest, NamesOfAnyCaseReadOnlyArchivesAndNoDirectories) {
  tree.file("pak0.pak", worldspawn("low", "Lower"));
  fs::permissions(tree.file("PAK1.PAK", worldspawn("ro", "ReadOnly")),
                  fs::perms::owner_read);
  tree.dir("PAK2.PAK");
  tree.file("PAK3.PAK.OLD", worldspawn("old", "Old"));
  RunResult r = run_in(tree.root());
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(tree.read("maps.lst"), "low \"Lower\"\r\nro \"ReadOnly\"\r\n");
}

TEST_F(ScanTest, UncreatableMapListCostsTheStatedFehlerAndWritesNothing) {
  tree.file("PAK0.PAK", worldspawn("a", "A") + worldspawn("b", "B"));
  tree.file("PAK1.PAK", worldspawn("c", "C"));
  RunResult r = run_in(tree.root(), [](FaultyDisk& d) {
    d.fail(Op::open_write, 1, err::access_refused, /*persistent=*/true);
  });
  EXPECT_EQ(r.status, 1);
  // S2; two entries whose writes fail twice each; C2 ends the archive;
  // then S10 and C2 for the second archive, which is not read.
  EXPECT_EQ(fehler(r), 1 + 2 * 2 + 1 + 2);
  EXPECT_FALSE(tree.exists("maps.lst"));
}

TEST_F(ScanTest, UncreatableMapListAndAnArchiveWithoutEntriesIsOneFehler) {
  tree.file("PAK0.PAK", filler(100));
  RunResult r = run_in(tree.root(), [](FaultyDisk& d) {
    d.fail(Op::open_write, 1, err::write_protected);
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.lines(), (Lines{"fehler", "Programmende", "end"}));
}

TEST_F(ScanTest, ArchiveThatCannotBeOpenedIsSkippedWithTwoFehler) {
  two_archives();
  RunResult r = run_in(tree.root(), [](FaultyDisk& d) {
    d.fail(Op::open_read, 1, err::access_refused);
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.lines(), (Lines{"fehler", "fehler", "lv21 \"Moss\"",
                              "Programmende", "end"}));
  EXPECT_EQ(tree.read("maps.lst"), "lv21 \"Moss\"\r\n");
}

TEST_F(ScanTest, DiskFullKeepsWhatFitAndTheNextArchiveAppendsAfterIt) {
  two_archives();
  struct Case {
    long write;  // the failing write: each line goes out in one
    std::string map_list;
    long fehler;
  } cases[] = {
      // The first write fails after 2 bytes; C17 fails on the closed list,
      // the second entry's two writes too, then C2 on the closed archive.
      {1, "lvlv21 \"Moss\"\r\n", 1 + 1 + 2 + 1},
      {2, "lv11 \"Lantern\"\r\nlvlv21 \"Moss\"\r\n", 1 + 1 + 1},
  };
  for (const Case& c : cases) {
    RunResult r = run_in(tree.root(), [&](FaultyDisk& d) {
      d.fail(Op::write, c.write, err::disk_full, false, /*partial=*/2);
    });
    EXPECT_EQ(r.status, 1);
    EXPECT_EQ(tree.read("maps.lst"), c.map_list) << "write " << c.write;
    EXPECT_EQ(fehler(r), c.fehler) << r.console;
  }
}

// The archives cannot be listed: one "fehler", and no archive passes for
// read. (The listing of an unchanged directory is read once, so it is
// failed through its stamp.)
TEST_F(ScanTest, ArchiveListingThatFailsIsOneFehler) {
  two_archives();
  tree.file("maps.lst", "old\r\n");
  RunResult r = run_in(tree.root(), [](FaultyDisk& d) {
    d.fail(Op::stamp, /*the scan's listing=*/2, err::device_io);
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.lines(), (Lines{"fehler", "Programmende", "end"}));
  EXPECT_EQ(r.calls[static_cast<std::size_t>(Op::open_read)], 0);
}

// A read that fails after some bytes arrived: the entries in those bytes
// are written, the failure comes at the next read and ends that archive.
TEST_F(ScanTest, BytesReadBeforeAFailedReadAreNotLost) {
  two_archives();
  RunResult r = run_in(tree.root(), [](FaultyDisk& d) {
    d.fail(Op::read, 1, err::device_io, false, /*partial=*/600);
  });
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.lines(), (Lines{"lv11 \"Lantern\"", "fehler", "fehler",
                              "lv21 \"Moss\"", "Programmende", "end"}));
  EXPECT_EQ(tree.read("maps.lst"), "lv11 \"Lantern\"\r\nlv21 \"Moss\"\r\n");
}

TEST_F(ScanTest, FailureWhileClosingAllFilesEndsFatally) {
  two_archives();
  RunResult r = run_in(tree.root(), [](FaultyDisk& d) {
    d.fail(Op::read, 1, err::device_io);
    d.fail(Op::cut, 1, err::write_protected);
  });
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.lines(), (Lines{"fehler", "Error 70 at pgm-ctr: 399"}));
  EXPECT_EQ(r.console.back(), '\n');  // the prompt starts on a new line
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
    ScriptedKeyboard esc(/*location C16=*/416, c.nth);
    RunResult r = run_in(tree.root(), &esc);
    EXPECT_EQ(r.status, 0);
    EXPECT_EQ(tree.read("maps.lst"), c.map_list) << c.nth;
    // "Programmende" is printed at the cursor, right after the echoed name.
    EXPECT_EQ(r.lines(), c.lines) << c.nth;
  }
}

}  // namespace
}  // namespace mapscan::testing
