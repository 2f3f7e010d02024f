// The program under real limits of open files and memory (set with ulimit
// in the child that runs it): with archives searched ahead on every core it
// gives what it gives on one core, where nothing is searched ahead, to the
// line and the byte, and never ends silently short.
#include <gtest/gtest.h>

#include <initializer_list>
#include <map>
#include <vector>

#include "support/archive.h"
#include "support/command.h"
#include "support/sanitized.h"

namespace mapscan::testing {
namespace {

// A collection as users keep one: many directories of a few small archives.
void collection(const TempTree& tree, int dirs) {
  for (int d = 0; d < dirs; ++d)
    for (int a = 0; a < 2; ++a) {
      std::string bytes = filler(40000, static_cast<std::uint32_t>(d * 7 + a));
      for (int m = 0; m < 3; ++m)
        bytes += filler(9000) + worldspawn("m" + std::to_string(d) + "_" +
                                               std::to_string(a * 3 + m),
                                           "Dale " + std::to_string(m));
      bytes += filler(33000);
      tree.file("set" + std::to_string(d) + "/PAK" + std::to_string(a) + ".PAK",
                bytes);
    }
}

// Every map list of the tree, by path.
struct Outcome {
  Ran ran;
  std::map<std::string, std::string> lists;
};

Outcome run_limited(const TempTree& tree, const std::string& limit,
                    bool one_core) {
  // The shell's own redirections need files above ten: the limit is set
  // for the program alone.
  Ran r = run_command(
      tree.root(), "",
      "prlimit " + limit + " -- " + (one_core ? "taskset -c 0" : ""));
  return {r, map_lists(tree)};
}

// Runs the tree under `limit` on one core and on all; the two agree, and
// where nothing failed on one core the run is the full one.
void expect_same_on_all_cores(const TempTree& tree, const std::string& limit,
                              const std::map<std::string, std::string>& full,
                              int attempts = 3) {
  Outcome one = run_limited(tree, limit, true);
  for (int attempt = 0; attempt < attempts; ++attempt) {
    Outcome all = run_limited(tree, limit, false);
    EXPECT_EQ(all.ran.out, one.ran.out) << limit;
    EXPECT_EQ(all.ran.status, one.ran.status) << limit << "\n" << all.ran.err;
    EXPECT_EQ(all.lists, one.lists) << limit;
  }
  if (one.ran.status == 0) {
    EXPECT_EQ(one.lists, full) << limit;
  }
}

// The limits of open files to run under. A sanitizer tests whether memory
// can be read through a pipe of its own, which a run whose threads hold
// their share of the last files cannot open: it would report faults that
// are not there. Sanitized, only limits that leave it room are tried.
std::vector<int> file_limits(std::initializer_list<int> limits) {
  std::vector<int> out;
  for (int n : limits) {
#ifdef MAPSCAN_SANITIZED
    if (n < 48) continue;
#endif
    out.push_back(n);
  }
  return out;
}

TEST(ResourceLimits, FewOpenFilesOverACollection) {
  TempTree tree;
  collection(tree, 40);
  Ran free_run = run_command(tree.root(), "");
  ASSERT_EQ(free_run.status, 0) << free_run.err;
  const auto full = map_lists(tree);
  for (int files : file_limits({7, 8, 10, 12, 16, 24}))
    expect_same_on_all_cores(tree, "--nofile=" + std::to_string(files), full);
#ifndef MAPSCAN_SANITIZED
  // Eight are what the run needs (a file is examined before it is opened):
  // there it is whole on every core.
  EXPECT_EQ(run_limited(tree, "--nofile=8", false).lists, full);
#endif
}

// Deeper than the files the process may open: the threads cannot hold a
// directory for every level, and the run is still the one-core run.
TEST(ResourceLimits, TreeDeeperThanTheDescriptorLimit) {
  TempTree tree;
  std::string path;
  for (int level = 0; level < 200; ++level) {
    path += (level ? "/" : "") + std::string("d") + std::to_string(level % 10);
    if (level % 20 == 19)
      tree.file(path + "/PAK0.PAK",
                filler(33000) +
                    worldspawn("deep" + std::to_string(level), "Down") +
                    filler(33000));
  }
  Ran free_run = run_command(tree.root(), "");
  ASSERT_EQ(free_run.status, 0) << free_run.err;
  const auto full = map_lists(tree);
  for (int files : file_limits({16, 48, 128}))
    expect_same_on_all_cores(tree, "--nofile=" + std::to_string(files), full);
}

TEST(ResourceLimits, LittleMemoryOverACollection) {
#ifdef MAPSCAN_SANITIZED
  GTEST_SKIP() << "a sanitizer's shadow memory needs more address space";
#else
  TempTree tree;
  collection(tree, 40);
  Ran free_run = run_command(tree.root(), "");
  ASSERT_EQ(free_run.status, 0) << free_run.err;
  const auto full = map_lists(tree);
  // From too little for a second thread's stack to room for several.
  // From too little for a second thread's stack to room for several, in
  // steps fine enough to meet a thread that has its stack but not the
  // memory to search with.
  for (long kilobytes = 8000; kilobytes <= 32000; kilobytes += 128)
    expect_same_on_all_cores(tree, "--as=" + std::to_string(kilobytes * 1024),
                             full, 1);
#endif
}

}  // namespace
}  // namespace mapscan::testing
