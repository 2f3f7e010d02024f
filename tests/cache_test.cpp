// The cache between two runs: whatever changed in the tree between them,
// the second run gives what a run on an empty cache gives (console, status,
// every map list), reads the archives that changed and none that did not;
// and whatever fails in the cache's own files, the run is the run without
// it.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>

#include "support/archive.h"
#include "support/faulty_cache_files.h"
#include "support/harness.h"

namespace mapscan::testing {
namespace {

std::string archive_bytes(const std::string& prefix, std::size_t gap) {
  std::string bytes = filler(200);
  for (int k = 0; k < 3; ++k)
    bytes +=
        filler(gap) + worldspawn(prefix + std::to_string(k), "T " + prefix);
  return bytes + filler(40000);
}

void build_tree(const TempTree& tree) {
  tree.file("dir_a/PAK0.PAK", archive_bytes("a", 100));
  tree.file("dir_a/PAK1.PAK", archive_bytes("b", 33000));
  tree.file("dir_b/PAK0.PAK", archive_bytes("c", 50));
  tree.file("dir_b/deeper/PAK0.PAK", archive_bytes("d", 5000));
}

std::set<std::string> files_read(const RunResult& r) {
  std::set<std::string> out;
  for (const ReadKey& k : r.reads) out.insert(k.first);
  return out;
}

struct timespec_pair {
  struct timespec times[2];
};
timespec_pair times_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  return {{st.st_atim, st.st_mtim}};
}
void set_times(const fs::path& p, const timespec_pair& t) {
  EXPECT_EQ(::utimensat(AT_FDCWD, p.c_str(), t.times, 0), 0);
}
std::uint64_t inode_of(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  return st.st_ino;
}

// Other bytes of the same size: other map names.
std::string same_size_other(const std::string& old) {
  std::string bytes = old;
  for (std::size_t at = bytes.find("nextmap\" \""); at != std::string::npos;
       at = bytes.find("nextmap\" \"", at + 1))
    bytes[at + 10] = 'z';
  return bytes;
}

void write_in_place(const fs::path& p, const std::string& bytes) {
  std::FILE* f = std::fopen(p.c_str(), "r+b");
  ASSERT_NE(f, nullptr);
  std::fwrite(bytes.data(), 1, bytes.size(), f);
  std::fclose(f);
}

struct Change {
  const char* name;
  std::function<void(const TempTree&)> apply;
  // The archive that must be read again; empty: none.
  std::string changed;
};

const std::string target = "dir_a/PAK1.PAK";

const Change changes[] = {
    {"nothing", [](const TempTree&) {}, ""},
    {"rewritten in place at the same size, its modification time put back",
     [](const TempTree& t) {
       const fs::path p = t.path(target);
       const timespec_pair was = times_of(p);
       write_in_place(p, same_size_other(t.read(target)));
       set_times(p, was);
     },
     target},
    {"replaced by rename with a file of the same size and times",
     [](const TempTree& t) {
       const fs::path p = t.path(target);
       const timespec_pair was = times_of(p);
       const fs::path other =
           t.file("dir_a/new.tmp", same_size_other(t.read(target)));
       set_times(other, was);
       fs::rename(other, p);
     },
     target},
    {"removed and made again with the same name, size and times",
     [](const TempTree& t) {
       const fs::path p = t.path(target);
       const timespec_pair was = times_of(p);
       const std::uint64_t inode = inode_of(p);
       const std::string bytes = same_size_other(t.read(target));
       fs::remove(p);
       t.file(target, bytes);
       set_times(p, was);
       // Most file systems give the freed inode to the next file made.
       ::testing::Test::RecordProperty("inode_reused",
                                       inode_of(p) == inode ? 1 : 0);
     },
     target},
    {"cut and written again",
     [](const TempTree& t) {
       const fs::path p = t.path(target);
       const std::string bytes = same_size_other(t.read(target));
       fs::resize_file(p, 0);
       write_in_place(p, bytes);
     },
     target},
    {"its map list removed",
     [](const TempTree& t) { fs::remove(t.path("dir_a/maps.lst")); }, ""},
    {"a directory renamed",
     [](const TempTree& t) { fs::rename(t.path("dir_b"), t.path("dir_c")); },
     ""},
    {"an archive added",
     [](const TempTree& t) {
       t.file("dir_b/PAK2.PAK", archive_bytes("n", 700));
     },
     "dir_b/PAK2.PAK"},
};

RunResult run_cached(const TempTree& tree, CacheFiles* cache,
                     unsigned ahead = 0) {
  return run_in(
      tree.root(), [](FaultyDisk&) {}, nullptr, ahead, true, cache);
}

TEST(Cache, EveryChangeBetweenTwoRunsGivesWhatAnEmptyCacheGives) {
  for (const Change& change : changes)
    for (unsigned ahead : {0U, 2U}) {
      SCOPED_TRACE(std::string(change.name) + ", " + std::to_string(ahead) +
                   " threads");
      TempTree tree;
      build_tree(tree);
      TestCache cache;
      const RunResult first = run_cached(tree, &cache.files, ahead);
      ASSERT_EQ(first.status, 0) << first.console;
      change.apply(tree);
      const RunResult second = run_cached(tree, &cache.files, ahead);
      const auto second_lists = map_lists(tree);
      TestCache empty;
      const RunResult fresh = run_cached(tree, &empty.files, ahead);
      EXPECT_EQ(second.console, fresh.console);
      EXPECT_EQ(second.status, fresh.status);
      EXPECT_EQ(second_lists, map_lists(tree));
      const RunResult plain = run_cached(tree, nullptr, ahead);
      EXPECT_EQ(second.console, plain.console);
      if (ahead > 0) continue;  // the workers' reads are not the scan's
      // Only what changed is read again.
      const std::set<std::string> want =
          change.changed.empty() ? std::set<std::string>{}
                                 : std::set<std::string>{change.changed};
      EXPECT_EQ(files_read(second), want);
    }
}

// A second run takes each archive the cache holds by one look at its name
// (what it is, and that it may be read now): none is opened. Where the
// look cannot tell (the name not examined, or whether it may be read not
// known), the archive is opened as without the cache, and the run is the
// same.
TEST(Cache, ArchivesTheCacheHoldsAreTakenWithoutBeingOpened) {
  enum class Look { tells, not_examined, readable_not_known };
  for (Look look :
       {Look::tells, Look::not_examined, Look::readable_not_known}) {
    SCOPED_TRACE(static_cast<int>(look));
    TempTree tree;
    build_tree(tree);
    TestCache cache;
    const RunResult first = run_cached(tree, &cache.files);
    ASSERT_EQ(first.status, 0) << first.console;
    const RunResult second = run_in(
        tree.root(),
        [&](FaultyDisk& d) {
          // Each archive is examined, then asked whether it may be read.
          if (look == Look::not_examined)
            d.fail({.op = Op::examine, .number = err::device_io});
          if (look == Look::readable_not_known)
            for (long call = 2; call <= 8; call += 2)
              d.fail(
                  {.op = Op::examine, .nth = call, .number = err::device_io});
        },
        nullptr, 0, true, &cache.files);
    EXPECT_EQ(second.console, first.console);
    EXPECT_EQ(second.status, 0);
    EXPECT_EQ(second.reads.size(), 0U);
    EXPECT_EQ(second.calls[static_cast<std::size_t>(Op::open_read)],
              look == Look::tells ? 0 : 4);
  }
}

// One archive added to a tree the cache holds: the run reads it once, and
// nothing else, with archives searched ahead or not.
TEST(Cache, AnArchiveAddedIsReadOnce) {
  for (unsigned ahead : {0U, 2U}) {
    SCOPED_TRACE(std::to_string(ahead) + " threads");
    TempTree tree;
    build_tree(tree);
    TestCache cache;
    run_cached(tree, &cache.files, ahead);
    const std::string added = "dir_b/PAK2.PAK";
    tree.file(added, archive_bytes("n", 700) + filler(900000));
    auto reads_of = [&](const RunResult& r) {
      return std::count_if(r.reads.begin(), r.reads.end(),
                           [&](const ReadKey& k) { return k.first == added; });
    };
    const long alone = static_cast<long>(reads_of(run_cached(tree, nullptr)));
    // Read by the scan or searched ahead by a thread (told by its bare
    // name, which only the added one has), whichever came first.
    std::mutex mutex;
    std::set<std::string> ahead_read;
    const RunResult r = run_in(
        tree.root(),
        [&](FaultyDisk& d) {
          d.on_read_through([&](const std::string& name) {
            const std::lock_guard<std::mutex> lock(mutex);
            ahead_read.insert(name);
          });
        },
        nullptr, ahead, true, &cache.files);
    std::set<std::string> read = files_read(r);
    if (ahead_read == std::set<std::string>{"PAK2.PAK"}) read.insert(added);
    EXPECT_EQ(read, std::set<std::string>{added});
    EXPECT_TRUE(ahead_read.empty() ||
                ahead_read == std::set<std::string>{"PAK2.PAK"});
    const long shared = r.calls[static_cast<std::size_t>(Op::shared_read)];
    EXPECT_LE(static_cast<long>(reads_of(r)) + shared, alone);
  }
}

// Esc at the start of any step, from the walk's to the chunk loop's, in a
// run that takes every archive from the cache (and, with a thread, its
// listings and map lists read ahead): the run ends where and as the run
// without the cache ends, and leaves the same map lists.
TEST(Cache, EscAtAnyStepEndsTheRunAsWithoutTheCache) {
  const int steps[] = {loc::W1,  loc::S2,  loc::S5,  loc::S9,
                       loc::C2,  loc::C5,  loc::C6,  loc::C11,
                       loc::C14, loc::C17, loc::C18, loc::C20};
  for (unsigned ahead : {0U, 1U})
    for (int step : steps)
      for (int nth : {1, 2, 3, 5, 8, 13, 40, 200}) {
        SCOPED_TRACE("Esc before step " + std::to_string(step) + ", time " +
                     std::to_string(nth) + ", " + std::to_string(ahead) +
                     " threads");
        TempTree plain_tree, cached_tree;
        build_tree(plain_tree);
        build_tree(cached_tree);
        TestCache cache;
        run_cached(plain_tree, nullptr);
        run_cached(cached_tree, &cache.files);
        ScriptedKeyboard plain_keys(step, nth), cached_keys(step, nth);
        const RunResult plain = run_in(
            plain_tree.root(), [](FaultyDisk&) {}, &plain_keys);
        const RunResult cached = run_in(
            cached_tree.root(), [](FaultyDisk&) {}, &cached_keys, ahead, true,
            &cache.files);
        EXPECT_EQ(cached.console, plain.console);
        EXPECT_EQ(cached.status, plain.status);
        EXPECT_EQ(map_lists(cached_tree), map_lists(plain_tree));
        EXPECT_TRUE(files_read(cached).empty());
      }
}

// Map lists read ahead by the threads, on a second run (the cache holds
// every archive), a first run on an empty cache and a run without one,
// the lists in place from a run before: one edited before the run (from
// its first byte, or only at its end) is written right again through what
// was read; one changed after it was read ahead, before the walk came to
// it, is opened and compared as without the threads; those already right
// are taken and never written (a write or a cut there fails the run). Each
// run is the run without cache or threads.
TEST(Cache, AMapListReadAheadIsTakenOnlyWhereItIsStillTheFileRead) {
  auto build = [](const TempTree& t) {
    for (const char* d : {"a", "b", "c", "d"})
      t.file(std::string(d) + "/PAK0.PAK", archive_bytes(d, 100));
  };
  TempTree plain;
  build(plain);
  run_cached(plain, nullptr);
  const auto want = map_lists_of(plain.root());
  const RunResult alone = run_cached(plain, nullptr);
  const std::string list_b = std::string("b") + key_separator + "maps.lst";
  const std::string right_b = want.at(list_b);
  ASSERT_FALSE(right_b.empty());
  const std::string wrong = "x0 \"T x\"\r\n";
  struct Edit {
    const char* what;
    std::string bytes;   // b's list
    bool while_running;  // after it was read ahead, else before the run
  };
  const Edit edits[] = {
      {"differs from its first byte", wrong, false},
      {"a line too many", right_b + wrong, false},
      {"its last line missing",
       right_b.substr(0, right_b.rfind('\n', right_b.size() - 2) + 1), false},
      {"changed while running", wrong, true},
  };
  enum class Kind { second_run, first_run, no_cache };
  for (Kind kind : {Kind::second_run, Kind::first_run, Kind::no_cache})
    for (const Edit& edit : edits) {
      SCOPED_TRACE(std::to_string(static_cast<int>(kind)) + ", b's list " +
                   edit.what);
      TempTree tree;
      build(tree);
      TestCache cache;
      run_cached(tree, kind == Kind::second_run ? &cache.files : nullptr);
      if (!edit.while_running) tree.file("b/maps.lst", edit.bytes);
      std::mutex mutex;
      std::condition_variable changed;
      bool read = false;
      // One thread reads the map lists in the walk's order: a's, b's, c's,
      // d's, then the start's; the walk waits before it enters b until the
      // start's is begun, by when b's, c's and d's are read.
      const RunResult r = run_in(
          tree.root(),
          [&](FaultyDisk& d) {
            for (const char* right : {"a", "c", "d"})
              for (Op op : {Op::write, Op::cut})
                d.fail({.op = op,
                        .path = std::string(right) + key_separator + "maps.lst",
                        .number = err::device_io});
            if (edit.while_running)
              d.before({.op = Op::shared_read_map_list, .nth = 3},
                       [&] { tree.file("b/maps.lst", edit.bytes); });
            d.before({.op = Op::shared_read_map_list, .nth = 5}, [&] {
              std::lock_guard<std::mutex> lock(mutex);
              read = true;
              changed.notify_all();
            });
            // Bounded: where they are not read ahead at all, the walk
            // goes on and the checks below say so.
            d.before({.op = Op::change_directory, .nth = 3}, [&] {
              std::unique_lock<std::mutex> lock(mutex);
              changed.wait_for(lock, std::chrono::seconds(10),
                               [&] { return read; });
            });
          },
          nullptr, 1, true, kind == Kind::no_cache ? nullptr : &cache.files);
      EXPECT_EQ(r.console, alone.console);
      EXPECT_EQ(r.status, 0);
      EXPECT_EQ(map_lists_of(tree.root()), want);
      if (kind == Kind::second_run) {
        EXPECT_TRUE(files_read(r).empty());
      }
      auto taken = [&](const char* dir) {
        const std::string list = std::string(dir) + key_separator + "maps.lst";
        return std::find(r.lists_taken.begin(), r.lists_taken.end(), list) !=
               r.lists_taken.end();
      };
      EXPECT_EQ(taken("b"), !edit.while_running);
      EXPECT_TRUE(taken("c"));
      EXPECT_TRUE(taken("d"));
    }
}

// The racily clean: an archive whose times are within the file system's
// step of the run's start could change again within that step unseen. Its
// search is not kept, and the next run searches it again; once the clock
// is past that step, it is kept.
TEST(Cache, AnArchiveChangedWithinItsTimestampStepIsSearchedAgain) {
  TempTree tree;
  build_tree(tree);
  struct stat st {};
  ASSERT_EQ(::stat(tree.path(target).c_str(), &st), 0);
  const std::int64_t changed =
      std::int64_t{st.st_ctim.tv_sec} * 1'000'000'000 + st.st_ctim.tv_nsec;
  TestCache cache;
  cache.files.set_kind({true, 100'000'000, 0, 1});  // no write-back to wait for
  cache.files.set_now(changed + 50'000'000);        // within the step
  ASSERT_EQ(run_cached(tree, &cache.files).status, 0);
  RunResult again = run_cached(tree, &cache.files);
  EXPECT_TRUE(files_read(again).count(target));
  cache.files.set_now(changed + 2'000'000'000);
  run_cached(tree, &cache.files);
  again = run_cached(tree, &cache.files);
  EXPECT_TRUE(files_read(again).empty());
}

// On a file system whose identities say nothing (FAT, exFAT), nothing is
// kept or taken.
TEST(Cache, NothingIsKeptWhereIdentitiesAreNotStable) {
  TempTree tree;
  build_tree(tree);
  TestCache cache;
  cache.files.set_kind({false, 0});
  run_cached(tree, &cache.files);
  const RunResult again = run_cached(tree, &cache.files);
  EXPECT_EQ(files_read(again).size(), 4U);
}

// Every call of every operation of the cache's files failed in turn, once
// and from then on, in the run that fills the cache and in the run that
// takes from it: the run is always the one without a cache.
TEST(Cache, EveryFailureOfTheCacheFilesGivesTheRunWithoutIt) {
  TempTree plain_tree;
  build_tree(plain_tree);
  const RunResult plain = run_cached(plain_tree, nullptr);
  const auto plain_lists = map_lists(plain_tree);
  std::array<long, cache_op_count> calls{};
  {
    TempTree tree;
    build_tree(tree);
    TestCache cache;
    run_cached(tree, &cache.files);
    run_cached(tree, &cache.files);
    for (CacheOp op : all_cache_ops)
      calls[static_cast<std::size_t>(op)] = cache.files.calls(op);
  }
  for (CacheOp op : all_cache_ops)
    for (long call = 1; call <= calls[static_cast<std::size_t>(op)]; ++call)
      for (int number : {err::device_io, err::disk_full, err::access_refused})
        for (bool persistent : {false, true}) {
          SCOPED_TRACE("cache op " + std::to_string(static_cast<int>(op)) +
                       " call " + std::to_string(call) + " error " +
                       std::to_string(number) + (persistent ? " on" : ""));
          TempTree tree;
          build_tree(tree);
          TestCache cache;
          cache.files.fail(
              {.op = op, .nth = call, .later = persistent, .number = number});
          for (int run = 0; run < 3; ++run) {
            const RunResult r = run_cached(tree, &cache.files);
            EXPECT_EQ(r.console, plain.console);
            EXPECT_EQ(r.status, plain.status);
            EXPECT_EQ(map_lists(tree), plain_lists);
          }
          // The calls before it are those of the runs counted: it is met.
          EXPECT_GT(cache.files.failures(), 0);
        }
}

}  // namespace
}  // namespace mapscan::testing
