// Every operation a representative run performs, failed in turn with every
// error number it can realistically give, once and from then on. Whatever
// fails, the run must reach its end as the error policies say, each map list
// must hold whole entries in archive order (only the archive hit loses its
// rest), and nothing but map lists may change.
#include <gtest/gtest.h>

#ifndef _WIN32
#include <fcntl.h>
#include <unistd.h>
#endif

#include <iostream>
#include <map>
#include <set>

#include "support/archive.h"
#include "support/harness.h"
#include "support/occurrences.h"
#ifndef _WIN32
#include "support/faulty_cache_files.h"
#endif

namespace mapscan::testing {
namespace {

using Lines = std::vector<std::string>;

struct Expected {
  // Per directory (relative path), the lines of each of its archives.
  std::map<std::string, std::vector<Lines>> dirs;
};

Expected build_tree(const TempTree& tree) {
  Expected e;
  auto archive = [&](const std::string& dir, const std::string& file,
                     std::size_t gap, const Lines& names) {
    std::string bytes = filler(100);
    Lines lines;
    for (const std::string& n : names) {
      bytes += filler(gap) + worldspawn(n, "T " + n);
      lines.push_back(n + " \"T " + n + "\"\r\n");
    }
    tree.file(dir + "/" + file, bytes);
    e.dirs[dir].push_back(lines);
  };
  archive("dir_a", "PAK0.PAK", 20, {"a1", "a2"});
  archive("dir_a", "PAK1.PAK", 31900, {"b1", "b2"});  // several reads
  archive("dir_b", "PAK0.PAK", 10, {"c1", "c2"});
  archive("dir_b", "PAK1.PAK", 50, {"d1", "d2"});
#ifndef _WIN32
  // Its one map after a hole of 3 MB, where the file system reports holes:
  // the hole's extent is asked and passed over by a skip.
  {
    const std::string map = worldspawn("e1", "T e1");
    const fs::path path = tree.file("dir_c/PAK0.PAK", "");
    const int fd = ::open(path.c_str(), O_WRONLY);
    constexpr off_t at = 3 << 20;
    EXPECT_GE(fd, 0);
    EXPECT_EQ(::pwrite(fd, map.data(), map.size(), at),
              static_cast<ssize_t>(map.size()));
    ::close(fd);
    e.dirs["dir_c"].push_back({"e1 \"T e1\"\r\n"});
  }
#endif
  e.dirs["."] = {};
  return e;
}

// Whether `content` is, archive by archive, a prefix of its lines, the last
// of which may be cut short; counts the archives that lost lines.
bool well_formed(std::string_view content, const std::vector<Lines>& archives,
                 std::size_t k, int& incomplete) {
  if (k == archives.size()) return content.empty();
  const Lines& lines = archives[k];
  std::string so_far;
  for (std::size_t taken = 0; taken <= lines.size(); ++taken) {
    if (taken > 0) so_far += lines[taken - 1];
    if (!content.starts_with(so_far)) break;
    std::string_view rest = content.substr(so_far.size());
    int lost = taken < lines.size() ? 1 : 0;
    int inner = 0;
    if (well_formed(rest, archives, k + 1, inner)) {
      incomplete += lost + inner;
      return true;
    }
    if (taken < lines.size()) {  // cut inside the next line
      const std::string& next = lines[taken];
      for (std::size_t cut = 1; cut < next.size(); ++cut) {
        if (!rest.starts_with(std::string_view(next).substr(0, cut))) break;
        inner = 0;
        if (well_formed(rest.substr(cut), archives, k + 1, inner)) {
          incomplete += 1 + inner;
          return true;
        }
      }
    }
  }
  return false;
}

std::set<std::string> files_of(const fs::path& root) {
  std::set<std::string> out;
  for (const auto& e : fs::recursive_directory_iterator(root))
    out.insert(fs::relative(e.path(), root).string());
  return out;
}

struct Injection {
  Op op;
  std::vector<int> numbers;
};

const Injection injections[] = {
    {Op::change_directory,
     {err::path_not_found, err::access_refused, err::device_io,
      err::too_many_files, err::out_of_memory}},
    {Op::list, {err::device_io, err::access_refused, err::too_many_files}},
    {Op::stamp, {err::device_io, err::path_not_found}},
    {Op::open_read,
     {err::access_refused, err::path_not_found, err::device_io,
      err::too_many_files, err::out_of_memory}},
    {Op::open_write,
     {err::disk_full, err::write_protected, err::access_refused,
      err::path_not_found, err::too_many_files, err::out_of_memory}},
    {Op::examine, {err::device_io}},
    {Op::identify, {err::device_io, err::path_not_found}},
    {Op::read, {err::device_io}},
    {Op::extent, {err::device_io}},
    {Op::skip, {err::device_io}},
    {Op::write, {err::disk_full, err::device_io, err::write_protected}},
    {Op::cut, {err::write_protected, err::device_io, err::disk_full}},
    {Op::close, {err::device_io, err::disk_full}},
    {Op::settle, {err::device_io, err::too_many_files, err::out_of_memory}},
};

// Failures the policies take without a word: the walk's own steps fail
// silently (a directory that cannot be entered or read is skipped, a lost
// way up goes on with the next sibling).
bool silent(Op op) {
  return op == Op::list || op == Op::stamp || op == Op::change_directory ||
         op == Op::settle;
}

// A directory that could not be read leaves the run incomplete, whether
// the walk or the scan met it: the exit status says so.
bool listing(Op op) { return op == Op::list || op == Op::stamp; }

// What the walk passes by: a directory that is not there, or that it may
// not enter or read. Any other silent failure (no files or memory left, a
// device error) is counted: the walk never loses a directory silently.
bool passed_by(int number) {
  return number == err::path_not_found || number == err::access_refused;
}

std::map<std::string, std::string> contents(const TempTree& tree) {
  std::map<std::string, std::string> out;
  for (const auto& f : files_of(tree.root()))
    if (fs::is_regular_file(tree.path(f))) out[f] = tree.read(f);
  return out;
}

// Fails call `call` of `op` with `number`, once or from then on. Where the
// run takes an archive from a worker's search or the cache, it opens,
// reads or closes less of it: so while an archive's operation is to fail
// by its count, no name is examined (every archive is opened here), and
// while its extent or its skips are to, no archive opened is identified
// (each is searched here, not replayed), and the call the fault is meant
// for is the one it meets, with a cache or threads or not.
void fail_by_count(FaultyDisk& d, Op op, long call, int number,
                   bool persistent) {
  d.fail({.op = op, .nth = call, .later = persistent, .number = number});
  if (op == Op::open_read || op == Op::identify || op == Op::read ||
      op == Op::extent || op == Op::skip || op == Op::close)
    d.fail({.op = Op::examine, .number = err::device_io});
  if (op == Op::extent || op == Op::skip)
    d.fail({.op = Op::identify, .number = err::device_io});
}

// `reads`: the reads of a clean run, in order. A read is failed by the
// bytes it reads, so that it is the same read whichever thread makes it.
void check_run(Op op, long call, int number, bool persistent,
               const std::vector<ReadKey>& reads) {
  auto arm = [&](FaultyDisk& d) {
    if (op != Op::read) return fail_by_count(d, op, call, number, persistent);
    for (std::size_t k = static_cast<std::size_t>(call - 1);
         k < (persistent ? reads.size() : static_cast<std::size_t>(call)); ++k)
      d.fail_read(reads[k].first, reads[k].second, number);
  };
  TempTree tree;
  Expected want = build_tree(tree);
  std::map<std::string, std::string> before = contents(tree);
  RunResult r = run_in(tree.root(), arm);
  std::string what = std::string(op_name(op)) + " call " +
                     std::to_string(call) + " error " + std::to_string(number) +
                     (persistent ? " from then on" : " once");
  // A rule that meets no call would pass whatever the run did.
  EXPECT_GT(r.failures, 0) << what;
  const std::string& out = r.console;
  long fehler = count_occurrences(out, "fehler");
  bool fatal = out.find("Error ") != std::string::npos;
  bool ended = out.ends_with("Programmende\nend\n");
  if (fatal) {
    EXPECT_TRUE(r.status == 2 && !ended) << what << "\n" << out;
  } else {
    EXPECT_TRUE(ended) << what << "\n" << out;
    if (fehler > 0 || (silent(op) && !passed_by(number))) {
      EXPECT_EQ(r.status, 1) << what << "\n" << out;
    } else if (!listing(op)) {
      // A listing refused counts for the start and for a parent the walk
      // has been in, not for a subdirectory: either may be the one hit.
      EXPECT_EQ(r.status, 0) << what << "\n" << out;
    }
  }
  if (!persistent && !silent(op) && !fatal) {
    EXPECT_GT(fehler, 0) << what << "\n" << out;
  }
  // Said on standard error exactly when the status tells of a failure.
  EXPECT_EQ(r.errors.empty(), r.status == 0) << what << "\n" << r.errors;
  int incomplete = 0;
  for (const auto& [dir, lists] : want.dirs) {
    std::string rel = dir + "/maps.lst";
    if (!tree.exists(rel)) continue;
    std::string content = tree.read(rel);
    int lost = 0;
    EXPECT_TRUE(well_formed(content, lists, 0, lost))
        << what << ": " << rel << " holds\n"
        << content;
    if (!silent(op) || !content.empty()) incomplete += lost;
  }
  if (!persistent && !fatal) {
    EXPECT_LE(incomplete, 1) << what << "\n" << out;
  }
  if (fehler == 0 && !fatal && !silent(op)) {
    EXPECT_EQ(incomplete, 0) << what;
  }
  // Nothing else changed: the archives as they were, no new files but map
  // lists.
  for (const auto& [f, bytes] : before)
    if (!f.ends_with("maps.lst")) {
      EXPECT_EQ(tree.read(f), bytes) << what << f;
    }
  for (const auto& f : files_of(tree.root()))
    EXPECT_TRUE(before.count(f) || f.ends_with("maps.lst") ||
                fs::is_directory(tree.path(f)))
        << what << ": new file " << f;

#ifndef _WIN32  // Windows keeps no cache
  // With a cache that holds every archive, the same run to the byte (but
  // for faults in the reads, and the holes' extents and skips, it saves).
  if (op != Op::read && op != Op::extent && op != Op::skip) {
    TempTree cached;
    build_tree(cached);
    TestCache cache;
    for (unsigned threads : {0U, 2U}) {
      // Filled by a clean run, whose map lists then go.
      run_in(
          cached.root(), [](FaultyDisk&) {}, nullptr, 0, true, &cache.files);
      for (const auto& [dir, lists] : want.dirs)
        fs::remove(cached.path(dir + "/maps.lst"));
      RunResult c =
          run_in(cached.root(), arm, nullptr, threads, true, &cache.files);
      EXPECT_EQ(c.console, r.console) << what << ", cached";
      EXPECT_EQ(c.errors, r.errors) << what << ", cached";
      EXPECT_EQ(c.status, r.status) << what << ", cached";
      for (const auto& [dir, lists] : want.dirs) {
        std::string rel = dir + "/maps.lst";
        EXPECT_EQ(cached.exists(rel), tree.exists(rel)) << what << ", cached";
        if (tree.exists(rel) && cached.exists(rel)) {
          EXPECT_EQ(cached.read(rel), tree.read(rel)) << what << ", cached";
        }
      }
    }
  }
#endif

  // With the archives searched ahead, the same run to the byte.
  TempTree other;
  build_tree(other);
  RunResult ahead = run_in(other.root(), arm, nullptr, 2);
  EXPECT_EQ(ahead.console, r.console) << what << ", searched ahead";
  EXPECT_EQ(ahead.errors, r.errors) << what << ", searched ahead";
  EXPECT_EQ(ahead.status, r.status) << what << ", searched ahead";
  for (const auto& [dir, lists] : want.dirs) {
    std::string rel = dir + "/maps.lst";
    EXPECT_EQ(other.exists(rel), tree.exists(rel)) << what << ", ahead";
    if (tree.exists(rel) && other.exists(rel)) {
      EXPECT_EQ(other.read(rel), tree.read(rel)) << what << ", ahead";
    }
  }
}

TEST(FaultSweep, EveryOperationFailedInTurnLeavesASoundTree) {
  std::array<long, op_count> calls{};
  std::vector<ReadKey> reads;
  {
    TempTree tree;
    build_tree(tree);
    RunResult clean = run_in(tree.root());
    ASSERT_EQ(clean.status, 0) << clean.console;
    calls = clean.calls;
    reads = clean.reads;
  }
  long points = 0, runs = 0;
  for (const Injection& inj : injections) {
    long n = calls[static_cast<std::size_t>(inj.op)];
    points += n;
    for (long call = 1; call <= n; ++call)
      for (int number : inj.numbers)
        for (bool persistent : {false, true}) {
          ++runs;
          check_run(inj.op, call, number, persistent, reads);
        }
  }
  std::cout << "fault sweep: " << points << " injection points, " << runs
            << " runs\n";
  RecordProperty("injection_points", static_cast<int>(points));
  RecordProperty("runs", static_cast<int>(runs));
}

// A tree an earlier run listed, then changed: dir_a's list differs in a
// title (cut there and written on), the start's holds what has no place
// there (cut at its close), the others are what the run writes again (read,
// compared, held across archives, never written).
void build_listed_tree(const TempTree& tree) {
  build_tree(tree);
  run_in(tree.root());
  std::string a = tree.read("dir_a/maps.lst");
  a[a.find("T a2")] = 'X';
  tree.file("dir_a/maps.lst", a);
  tree.file("maps.lst", "x \"left\"\r\n");
}

// Every operation on the map lists of a run over a listed tree failed in
// turn: the run ends as the policies say, with "fehler" for all but a read
// of what a list held (which empties the list and writes it anew, unseen),
// nothing but map lists change, and threads change nothing to the byte.
TEST(FaultSweep, EveryMapListOperationOverAListedTreeFailedInTurn) {
  std::array<long, op_count> calls{};
  std::map<std::string, std::string> clean_files;
  {
    TempTree tree;
    build_listed_tree(tree);
    const RunResult clean = run_in(tree.root());
    ASSERT_EQ(clean.status, 0) << clean.console;
    calls = clean.calls;
    clean_files = contents(tree);
  }
  ASSERT_GT(calls[static_cast<std::size_t>(Op::read_list)], 0);
  ASSERT_GT(calls[static_cast<std::size_t>(Op::cut)], 0);
  const Injection list_ops[] = {
      {Op::open_write, {err::access_refused, err::disk_full}},
      {Op::read_list, {err::device_io}},
      {Op::write, {err::disk_full, err::device_io}},
      {Op::cut, {err::write_protected, err::device_io}},
      {Op::close, {err::device_io}},
  };
  for (const Injection& inj : list_ops)
    for (long call = 1; call <= calls[static_cast<std::size_t>(inj.op)]; ++call)
      for (int number : inj.numbers)
        for (bool persistent : {false, true}) {
          const std::string what = std::string(op_name(inj.op)) + " call " +
                                   std::to_string(call) + " error " +
                                   std::to_string(number) +
                                   (persistent ? " from then on" : " once");
          auto arm = [&](FaultyDisk& d) {
            fail_by_count(d, inj.op, call, number, persistent);
          };
          TempTree tree;
          build_listed_tree(tree);
          const std::map<std::string, std::string> before = contents(tree);
          const RunResult r = run_in(tree.root(), arm);
          EXPECT_GT(r.failures, 0) << what;
          const long fehler = count_occurrences(r.console, "fehler");
          const bool fatal = r.console.find("Error ") != std::string::npos;
          if (inj.op == Op::read_list) {
            EXPECT_EQ(r.status, 0) << what << "\n" << r.console;
            EXPECT_EQ(contents(tree), clean_files) << what;
          } else if (fatal) {
            EXPECT_EQ(r.status, 2) << what << "\n" << r.console;
          } else {
            EXPECT_TRUE(r.console.ends_with("Programmende\nend\n")) << what;
            EXPECT_EQ(r.status, fehler > 0 ? 1 : 0) << what;
            if (!persistent) {
              EXPECT_GT(fehler, 0) << what << "\n" << r.console;
            }
          }
          for (const auto& [f, bytes] : before)
            if (!f.ends_with("maps.lst")) {
              EXPECT_EQ(tree.read(f), bytes) << what << f;
            }
          TempTree other;
          build_listed_tree(other);
          const RunResult ahead = run_in(other.root(), arm, nullptr, 2);
          EXPECT_EQ(ahead.console, r.console) << what << ", searched ahead";
          EXPECT_EQ(ahead.errors, r.errors) << what << ", searched ahead";
          EXPECT_EQ(ahead.status, r.status) << what << ", searched ahead";
          EXPECT_EQ(r.errors.empty(), r.status == 0) << what << "\n"
                                                     << r.errors;
          EXPECT_EQ(contents(other), contents(tree))
              << what << ", searched ahead";
        }
}

// What only a run that searches ahead asks of the walk's disk (whether an
// archive is still the file a worker searched, what an open archive is):
// failed, it is not known, and the scan searches that archive itself, so
// the run is the one without threads, to the byte.
TEST(FaultSweep, WhatOnlySearchingAheadAsksFailedChangesNothing) {
  TempTree clean_tree;
  build_tree(clean_tree);
  const RunResult alone = run_in(clean_tree.root());
  ASSERT_EQ(alone.status, 0) << alone.console;
  const std::map<std::string, std::string> lists = contents(clean_tree);
  for (Op op : {Op::examine, Op::identify}) {
    // Armed beyond reach, a fault already changes what is asked (an
    // archive's fault stops the examining): counted so.
    long n = 0;
    {
      TempTree tree;
      build_tree(tree);
      n = run_in(
              tree.root(),
              [&](FaultyDisk& d) {
                fail_by_count(d, op, 1L << 30, err::device_io, false);
              },
              nullptr, 2)
              .calls[static_cast<std::size_t>(op)];
    }
    ASSERT_GT(n, 0) << op_name(op);
    for (long call = 1; call <= n; ++call)
      for (int number : {err::device_io, err::path_not_found})
        for (bool persistent : {false, true}) {
          TempTree tree;
          build_tree(tree);
          RunResult r = run_in(
              tree.root(),
              [&](FaultyDisk& d) {
                fail_by_count(d, op, call, number, persistent);
              },
              nullptr, 2);
          std::string what = std::string(op_name(op)) + " call " +
                             std::to_string(call) + " error " +
                             std::to_string(number) +
                             (persistent ? " from then on" : " once");
          EXPECT_EQ(r.console, alone.console) << what;
          EXPECT_EQ(r.errors, "") << what;  // the threads' failures unsaid
          EXPECT_EQ(r.status, 0) << what;
          EXPECT_EQ(contents(tree), lists) << what;
        }
  }
}

// A disk that fills up after every number of bytes the map lists take in
// all, so mid-line, between lines and between directories, and stays full
// or has room again at the next write: a line written in one write leaves
// the map lists, the console and the status of a write per piece, with
// archives searched ahead or not.
TEST(FaultSweep, ADiskThatFillsUpAnywhereEndsAsWithAWritePerPiece) {
  std::size_t total = 0;
  {
    TempTree tree;
    build_tree(tree);
    ASSERT_EQ(run_in(tree.root()).status, 0);
    for (const auto& [f, bytes] : contents(tree))
      if (f.ends_with("maps.lst")) total += bytes.size();
  }
  ASSERT_GT(total, 0U);
  for (std::size_t room = 0; room <= total; ++room)
    for (bool stays_full : {true, false}) {
      auto full = [&](FaultyDisk& d) { d.fill_up(room, stays_full); };
      TempTree pieces;
      build_tree(pieces);
      const RunResult want = run_in(pieces.root(), full, nullptr, 0, false);
      for (unsigned ahead : {0U, 2U}) {
        TempTree whole;
        build_tree(whole);
        const RunResult r = run_in(whole.root(), full, nullptr, ahead, true);
        const std::string what = "room " + std::to_string(room) +
                                 (stays_full ? "" : " once") + ", " +
                                 std::to_string(ahead) + " threads";
        EXPECT_EQ(r.console, want.console) << what;
        EXPECT_EQ(r.errors, want.errors) << what;
        EXPECT_EQ(r.status, want.status) << what;
        EXPECT_EQ(contents(whole), contents(pieces)) << what;
      }
    }
}

// The threads that search ahead short of open files or memory, at every
// kind of call they make (opening a directory, listing it, identifying,
// opening and reading an archive; an allocation that fails): each time
// they leave the archive to the scan, and the run is the one without them,
// to the byte.
TEST(FaultSweep, SearchingAheadShortOfFilesOrMemoryChangesNothing) {
  TempTree clean_tree;
  build_tree(clean_tree);
  const RunResult alone = run_in(clean_tree.root());
  ASSERT_EQ(alone.status, 0) << alone.console;
  const std::map<std::string, std::string> lists = contents(clean_tree);

  std::array<long, op_count> calls{};
  {
    TempTree tree;
    build_tree(tree);
    calls = run_in(
                tree.root(), [](FaultyDisk&) {}, nullptr, 2)
                .calls;
  }
  for (Op op : shared_ops) {
    const long made = calls[static_cast<std::size_t>(op)];
    for (int number : {err::too_many_files, err::out_of_memory, no_memory})
      for (long call = 1; call <= std::max(1L, std::min(made, 6L)); ++call)
        for (bool persistent : {false, true}) {
          TempTree tree;
          build_tree(tree);
          RunResult r = run_in(
              tree.root(),
              [&](FaultyDisk& d) {
                d.fail({.op = op,
                        .nth = call,
                        .later = persistent,
                        .number = number});
              },
              nullptr, 2);
          std::string what = std::string(op_name(op)) + " call " +
                             std::to_string(call) + " error " +
                             std::to_string(number) +
                             (persistent ? " from then on" : " once");
          EXPECT_EQ(r.console, alone.console) << what;
          EXPECT_EQ(r.errors, "") << what;  // the threads' failures unsaid
          EXPECT_EQ(r.status, 0) << what;
          EXPECT_EQ(contents(tree), lists) << what;
        }
  }
}

}  // namespace
}  // namespace mapscan::testing
