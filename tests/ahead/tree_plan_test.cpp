// The plan of a tree in memory, on one thread: the archives in the order the
// scan opens them, checked against the order a run without threads reads them.
#include "ahead/tree_plan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <map>

#include "scan/directory_scan.h"
#include "support/archive.h"
#include "support/harness.h"
#include "walk/directory_walk.h"

namespace mapscan::testing {
namespace {

// As the walk enters directories and the scan lists archives: their own
// rules, so that the plan is checked against the order they give.
const ListingRule& subdirectories = walk_order;
const ListingRule archives = archive_listing();

// As the disk identifies it.
std::uint64_t inode_of(MemoryTree& t, std::string rel) {
  std::replace(rel.begin(), rel.end(), key_separator, '/');
  const std::size_t slash = rel.find_last_of('/');
  MemoryDisk disk(t, slash == std::string::npos ? "" : rel.substr(0, slash));
  return disk.here()
      .open_archive(rel.substr(slash == std::string::npos ? 0 : slash + 1))
      ->identify()
      .inode;
}

// The plan from the start, taken `most` at a time; `between` runs after
// each step. Each archive as the inode it was planned as.
std::vector<std::uint64_t> plan_of(
    MemoryTree& t, std::size_t most, unsigned files = 64,
    const std::function<void()>& between = [] {},
    std::uint64_t planned_from = 0) {
  MemoryDisk disk(t);
  auto budget = std::make_shared<FileBudget>(files);
  EXPECT_TRUE(budget->take());
  std::vector<std::uint64_t> out;
  {
    TreePlan plan(disk.share_current_directory(), subdirectories, archives,
                  budget, planned_from);
    while (!plan.done()) {
      std::vector<PlannedArchive> found;
      plan.next(most, found);
      EXPECT_LE(found.size(), most);
      for (const PlannedArchive& a : found) out.push_back(a.identity.inode);
      between();
    }
  }
  EXPECT_EQ(budget->left(), files) << "every directory given back";
  return out;
}

// The archives a run without threads reads, in the order it first reads
// each.
std::vector<std::uint64_t> read_order(MemoryTree& t) {
  RunResult r = run_in(t);
  std::vector<std::uint64_t> out;
  for (const ReadKey& k : r.reads)
    if (k.second == 0) out.push_back(inode_of(t, k.first));
  return out;
}

struct Tree {
  const char* what;
  std::vector<const char*> archives;  // each with one map
  std::vector<const char*> others;    // plain files, not archives
  std::vector<const char*> planned;   // the archives in plan order
};

const Tree trees[] = {
    {"subdirectories before archives, depth first",
     {"PAK0.PAK", "b/PAK0.PAK", "b/c/PAK1.PAK", "a/PAK0.PAK", "a/PAK1.PAK"},
     {},
     {"a/PAK0.PAK", "a/PAK1.PAK", "b/c/PAK1.PAK", "b/PAK0.PAK", "PAK0.PAK"}},
    // (A directory whose name has no short form is not entered.)
    {"names the walk or the scan does not list",
     {"pak0.pak", "x/PAK9.PAK", "PAK1.PAK.OLD/PAK2.PAK"},
     {"PAK3.PAK.OLD", "PAKX", "readme.txt", "x/PAK.TXT"},
     {"x/PAK9.PAK", "pak0.pak"}},
    {"a directory of many archives, a few at a time",
     {"m/PAK0.PAK", "m/PAK1.PAK", "m/PAK2.PAK", "m/PAK3.PAK", "m/PAK4.PAK",
      "m/PAK5.PAK", "m/PAK6.PAK"},
     {},
     {"m/PAK0.PAK", "m/PAK1.PAK", "m/PAK2.PAK", "m/PAK3.PAK", "m/PAK4.PAK",
      "m/PAK5.PAK", "m/PAK6.PAK"}},
    {"empty directories between", {"e/f/g/PAK0.PAK"}, {}, {"e/f/g/PAK0.PAK"}},
};

TEST(TreePlan, PlansTheArchivesInTheOrderTheScanOpensThem) {
  for (const Tree& tree : trees) {
    MemoryTree t;
    t.dir("e/f/g");
    for (const char* a : tree.archives) t.file(a, worldspawn("m", "T"));
    for (const char* o : tree.others) t.file(o, "plain");
    std::vector<std::uint64_t> want;
    for (const char* p : tree.planned) want.push_back(inode_of(t, p));
    for (std::size_t most : {std::size_t{1}, std::size_t{3}, std::size_t{64}})
      EXPECT_EQ(plan_of(t, most), want) << tree.what << ", " << most;
    EXPECT_EQ(read_order(t), want) << tree.what << ", the scan";
  }
}

// Archives under the size planned from are left out, and only those.
TEST(TreePlan, ArchivesUnderTheSizePlannedFromAreLeftToTheScan) {
  MemoryTree t;
  t.file("a/PAK0.PAK", worldspawn("m", "T"));
  t.file("a/PAK1.PAK", std::string(63999, 'x'));
  t.file("a/PAK2.PAK", std::string(64000, 'x'));
  t.file("a/PAK3.PAK", std::string(200000, 'x'));
  const auto ino = [&](const char* p) { return inode_of(t, p); };
  EXPECT_EQ(plan_of(
                t, 64, 64, [] {}, 64000),
            (std::vector<std::uint64_t>{ino("a/PAK2.PAK"), ino("a/PAK3.PAK")}));
  EXPECT_EQ(plan_of(t, 64),
            (std::vector<std::uint64_t>{ino("a/PAK0.PAK"), ino("a/PAK1.PAK"),
                                        ino("a/PAK2.PAK"), ino("a/PAK3.PAK")}));
}

// One archive linked into two directories is planned in each, as the scan
// opens it in each.
TEST(TreePlan, AnArchiveLinkedIntoTwoDirectoriesIsPlannedInEach) {
  MemoryTree t;
  t.file("a/PAK0.PAK", worldspawn("m", "T"));
  t.dir("b");
  t.link("a/PAK0.PAK", "b/PAK0.PAK");
  const std::uint64_t ino = inode_of(t, "a/PAK0.PAK");
  EXPECT_EQ(plan_of(t, 1), (std::vector<std::uint64_t>{ino, ino}));
  EXPECT_EQ(read_order(t), (std::vector<std::uint64_t>{ino, ino}));
}

// A directory removed before the plan enters it, or one listed for want of
// files, plans nothing, and the plan goes on with the rest.
TEST(TreePlan, WhatVanishesOrCannotBeHeldIsLeftOut) {
  MemoryTree t;
  t.file("a/PAK0.PAK", worldspawn("m", "T"));
  t.file("b/PAK0.PAK", worldspawn("m", "T"));
  t.file("c/PAK0.PAK", worldspawn("m", "T"));
  const std::uint64_t a = inode_of(t, "a/PAK0.PAK");
  const std::uint64_t c = inode_of(t, "c/PAK0.PAK");
  bool removed = false;
  EXPECT_EQ(plan_of(t, 1, 64,
                    [&] {
                      if (!removed) t.remove("b");
                      removed = true;
                    }),
            (std::vector<std::uint64_t>{a, c}));
  // The start and one directory: nothing below the start can be entered.
  MemoryTree u;
  u.file("a/PAK0.PAK", worldspawn("m", "T"));
  u.file("PAK0.PAK", worldspawn("m", "T"));
  EXPECT_EQ(plan_of(u, 8, 1 + FileBudget::opening - 1),
            (std::vector<std::uint64_t>{inode_of(u, "PAK0.PAK")}));
}

// Every directory's listing goes out in the walk's order, with the stamp
// it was listed at; where the taker has no room, the plan stops after that
// listing and goes on from there when asked again, leaving nothing out.
TEST(TreePlan, ListingsGoOutInTheWalksOrderAndWaitForRoom) {
  MemoryTree t;
  t.file("b/PAK0.PAK", worldspawn("m", "T"));
  t.dir("b/c");
  t.dir("a");
  t.file("PAK0.PAK", worldspawn("m", "T"));
  MemoryDisk disk(t);
  std::vector<std::pair<DirStamp, std::string>> names;
  for (const char* d : {"", "a", "b", "b/c"}) {
    MemoryDisk at(t, d);
    names.emplace_back(at.stamp(), d);
  }
  const auto name_of = [&](const DirStamp& stamp) {
    for (const auto& [at, name] : names)
      if (at == stamp) return name;
    return std::string("?");
  };
  auto budget = std::make_shared<FileBudget>(64);
  ASSERT_TRUE(budget->take());
  TreePlan plan(disk.share_current_directory(), subdirectories, archives,
                budget);
  std::vector<std::string> listed;
  std::size_t room = 1;
  plan.on_listed([&](const DirStamp& stamp, DirEntries&& entries) {
    listed.push_back(name_of(stamp) + ":" + std::to_string(entries.size()));
    return --room > 0;
  });
  std::vector<PlannedArchive> found;
  int pauses = 0;
  while (!plan.done()) {
    plan.next(64, found);
    if (plan.paused()) {
      ++pauses;
      room = 1;
    }
  }
  EXPECT_EQ(listed, (std::vector<std::string>{":3", "a:0", "b:2", "b/c:0"}));
  EXPECT_EQ(pauses, 4);
  EXPECT_EQ(found.size(), 2u);
}

}  // namespace
}  // namespace mapscan::testing
