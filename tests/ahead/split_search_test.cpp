// A large archive searched in ranges by several workers and stitched into
// one log as the ranges come: the log is, read by read, the one a single
// worker's search gives (LogSearch), whatever the workers, the seams and a
// failure at any byte; and through the pool, the run is one core's.
#include "ahead/split_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "ahead/log_search.h"
#include "os/failure.h"
#include "support/archive.h"
#include "support/harness.h"
#include "support/memory_disk.h"
#include "support/scan_bytes.h"

namespace mapscan::testing {
namespace {

constexpr std::size_t read_size = SearchCore::read_size;

// An archive in memory whose byte `bad` (if any) cannot be read: a read
// that covers it gives the bytes before it, then fails with `failure`,
// whether it reads in order or at an offset. Notes the threads that read
// at offsets.
class BytesFile final : public ArchiveFile {
 public:
  BytesFile(std::string bytes, std::uint64_t bad = UINT64_MAX, int failure = 0)
      : bytes_(std::move(bytes)), bad_(bad), failure_(failure) {}
  std::size_t read(std::span<char> into) override {
    const std::size_t got = from(at_, into);
    at_ += got;
    return got;
  }
  std::size_t read_at(std::uint64_t offset, std::span<char> into) override {
    {
      std::lock_guard<std::mutex> lock(mutex_);
      readers_.insert(std::this_thread::get_id());
    }
    return from(offset, into);
  }
  FileIdentity identify() override { return {}; }
  Extent extent(std::uint64_t from) override { return {from, UINT64_MAX}; }
  void skip(std::uint64_t bytes) override { at_ += bytes; }
  void close() override {}
  std::size_t readers() {
    std::lock_guard<std::mutex> lock(mutex_);
    return readers_.size();
  }

 private:
  std::size_t from(std::uint64_t offset, std::span<char> into) const {
    const std::uint64_t end = offset + into.size();
    const bool failing = bad_ >= offset && bad_ < end;
    const std::uint64_t stop = std::min<std::uint64_t>(
        failing ? bad_ : end, std::max<std::uint64_t>(offset, bytes_.size()));
    const std::size_t got =
        offset < bytes_.size() ? static_cast<std::size_t>(stop - offset) : 0;
    if (got > 0) std::memcpy(into.data(), bytes_.data() + offset, got);
    if (failing) throw Failure{failure_, got};
    return got;
  }
  const std::string bytes_;
  const std::uint64_t bad_;
  const int failure_;
  std::uint64_t at_ = 0;
  std::mutex mutex_;
  std::set<std::thread::id> readers_;
};

// A log read to its end: each read's outcome, work and lines.
struct Read {
  ReadOutcome outcome;
  bool has_work;
  std::vector<std::string> lines;
  bool operator==(const Read&) const = default;
};
struct Replay {
  std::vector<Read> reads;
  bool ran_out = false;  // the log ended before the archive did
  bool operator==(const Replay&) const = default;
};
Replay replay(ArchiveLog& log) {
  Replay r;
  for (;;) {
    const SearchedRead* c = log.next_read();
    if (!c) {
      r.ran_out = true;
      return r;
    }
    Read& read = r.reads.emplace_back(Read{c->outcome, c->has_work, {}});
    for (const RawEntry& e : c->entries) read.lines.push_back(as_line(e));
    if (c->outcome.failure || c->outcome.end) return r;
  }
}

Replay one_search(const std::string& bytes, std::uint64_t bad, int failure) {
  BytesFile file(bytes, bad, failure);
  Mutex lock;
  ArchiveLog log(lock);
  LogSearch search(default_keys());
  std::thread writer([&] { search.search(file, log); });
  Replay r = replay(log);
  writer.join();
  return r;
}

// The archive split into ranges of `range_reads`, searched by `workers`
// threads beside the writer; `readers`: the threads that read at offsets.
Replay split_search(const std::string& bytes, std::uint64_t bad, int failure,
                    std::size_t range_reads, unsigned workers,
                    std::size_t* readers = nullptr) {
  BytesFile file(bytes, bad, failure);
  Mutex lock;
  CondVar changed;
  std::atomic<bool> stop{false};
  ArchiveLog log(lock);
  SplitSearch split(file, bytes.size(), range_reads, log, lock, changed, stop);
  // Each worker has claimed its first range before the writer begins, so
  // that ranges are searched apart even on a machine that is busy.
  std::mutex started_mutex;
  std::condition_variable started_changed;
  unsigned started = 0;
  std::vector<std::thread> threads;
  for (unsigned w = 0; w < workers; ++w)
    threads.emplace_back([&] {
      SplitSearch::Stream stream(default_keys());
      for (bool first = true;; first = false) {
        std::size_t range = 0;
        bool claimed = false;
        {
          MutexLock held(lock);
          claimed = split.claim(range, lock);
        }
        if (first) {
          std::lock_guard<std::mutex> g(started_mutex);
          ++started;
          started_changed.notify_all();
        }
        if (!claimed) return;
        split.search(range, stream);
      }
    });
  {
    std::unique_lock<std::mutex> g(started_mutex);
    started_changed.wait(g, [&] { return started == workers; });
  }
  std::thread writer([&] {
    SplitSearch::Stream stream(default_keys());
    split.write(stream);
  });
  Replay r = replay(log);
  writer.join();
  for (std::thread& t : threads) t.join();
  if (readers) *readers = file.readers();
  return r;
}

// Archives whose entities straddle seams, or stay open across them.
std::string straddling(std::size_t reads) {
  std::string a =
      place(filler(reads * read_size + 700), 900, worldspawn("m0", "First"));
  for (std::size_t k = 2; k < reads; k += 3)
    a = place(a, k * read_size - 40 - k,
              worldspawn("m" + std::to_string(k), "Seam " + std::to_string(k)));
  // An entity open from before a seam to past the next: a range that
  // cannot join.
  const std::size_t open = (reads / 2) * read_size - 30;
  a = place(a, open, "{\n\"nextmap\" \"long\"\n");
  for (std::size_t i = open + 20; i < open + 2 * read_size; ++i)
    if (a[i] == '{' || a[i] == '}' || a[i] == '"') a[i] = ' ';
  return place(a, open + 2 * read_size, "}\n" + entity("lamp_post", "Lit"));
}

TEST(SplitSearch, TheLogIsOneSearchsWhateverTheRangesAndWorkers) {
  for (const std::size_t reads : {std::size_t{9}, std::size_t{40}}) {
    const std::string a = straddling(reads);
    const Replay one = one_search(a, UINT64_MAX, 0);
    ASSERT_FALSE(one.ran_out);
    for (const std::size_t range_reads : {1UL, 2UL, 3UL, 8UL})
      for (const unsigned workers : {0U, 1U, 3U}) {
        EXPECT_EQ(split_search(a, UINT64_MAX, 0, range_reads, workers), one)
            << reads << " reads, ranges of " << range_reads << ", " << workers
            << " workers";
      }
  }
  // An archive of whole ranges ends in a read that gives nothing, after a
  // range's own end.
  const std::string whole = filler(4 * read_size);
  EXPECT_EQ(split_search(whole, UINT64_MAX, 0, 2, 2),
            one_search(whole, UINT64_MAX, 0));
}

TEST(SplitSearch, OtherWorkersReadTheLaterRangesAtOffsets) {
  const std::string a = straddling(60);
  std::size_t readers = 0;
  EXPECT_EQ(split_search(a, UINT64_MAX, 0, 2, 3, &readers),
            one_search(a, UINT64_MAX, 0));
  EXPECT_GE(readers, 2u);  // the writer and at least one other
}

// A byte that cannot be read, anywhere around a seam or a look back: the
// same reads up to the failed one, the failure there; for want of files or
// memory, the same reads and the rest left to the scan.
TEST(SplitSearch, AFailedReadEndsTheLogWhereOneSearchsEnds) {
  const std::string a = straddling(12);
  const std::uint64_t range = 2 * read_size;
  constexpr auto r = static_cast<std::int64_t>(read_size);
  std::vector<std::uint64_t> bad;
  for (std::uint64_t seam : {range, 2 * range, 3 * range})
    for (std::int64_t d :
         {-r - 1, -r, -r + 1, std::int64_t{-100}, std::int64_t{-1},
          std::int64_t{0}, std::int64_t{1}, std::int64_t{100}, r - 1, r})
      bad.push_back(seam + static_cast<std::uint64_t>(d));
  bad.push_back(0);
  bad.push_back(a.size() - 1);
  bad.push_back(a.size());
  for (const int failure :
       {err::device_io, err::too_many_files, err::out_of_memory})
    for (const std::uint64_t at : bad) {
      const Replay one = one_search(a, at, failure);
      for (const unsigned workers : {0U, 2U})
        EXPECT_EQ(split_search(a, at, failure, 2, workers), one)
            << "byte " << at << " failing with " << failure << ", " << workers
            << " workers";
    }
}

// Through the pool: a tree of large archives, each split, the run that of
// one core to the byte, and so with a byte that cannot be read.
// A pool of three threads that splits every archive into ranges of
// `range_reads` reads.
AheadSettings split_into(std::size_t range_reads) {
  AheadSettings ahead = ahead_for_tests(3);
  ahead.split_from = 0;
  ahead.range_reads = range_reads;
  return ahead;
}

TEST(SplitSearch, APoolSplittingEveryArchiveRunsAsOneCore) {
  MemoryTree t;
  t.file("big/PAK0.PAK", straddling(30));
  t.file("big/PAK1.PAK", many_entries("mb", 40) + straddling(11));
  t.file("PAK0.PAK", straddling(7));
  const std::string big = fs::path("big/PAK0.PAK").make_preferred().string();
  struct Case {
    const char* what;
    std::uint64_t bad;  // a byte of big/PAK0.PAK that fails (none: clean)
  };
  const Case cases[] = {{"clean", UINT64_MAX},
                        {"its first byte", 0},
                        {"a byte at a seam", 5 * read_size},
                        {"a byte well inside", 700'000},
                        {"its last byte", 30 * read_size + 699}};
  for (const Case& c : cases) {
    auto arm = [&](FaultyDisk& d) {
      if (c.bad != UINT64_MAX) d.fail_read(big, c.bad, err::device_io);
    };
    MemoryDisk alone_disk(t);
    const RunResult alone = run_on(alone_disk, arm);
    const std::string lists = t.read("big/maps.lst");
    for (const std::size_t range_reads : {1UL, 5UL}) {
      MemoryDisk real(t);
      const RunResult split = run_with(real, arm, split_into(range_reads));
      EXPECT_EQ(split.console, alone.console) << c.what;
      EXPECT_EQ(split.errors, alone.errors) << c.what;
      EXPECT_EQ(split.status, alone.status) << c.what;
      EXPECT_EQ(t.read("big/maps.lst"), lists) << c.what;
    }
  }
}

// The scan waits for the plan to reach a large archive it would split; the
// plan must hand that archive over once it has it, not plan on through
// the tree first: here the next directory cannot be listed by the plan
// until the scan is in it.
TEST(SplitSearch, TheScanWaitsForTheLargeArchiveNotForThePlansBatch) {
  MemoryTree t;
  t.file("first/PAK0.PAK", straddling(7));
  t.file("later/PAK0.PAK", worldspawn("l1", "Behind"));
  MemoryDisk alone_disk(t);
  const RunResult alone = run_on(alone_disk, [](FaultyDisk&) {});
  const std::string alone_lists = t.read("first/maps.lst");
  std::mutex mutex;
  std::condition_variable changed;
  bool entered = false;
  bool held_up = false;
  MemoryDisk real(t);
  const RunResult split = run_with(
      real,
      [&](FaultyDisk& disk) {
        disk.before({.op = Op::shared_list, .path = "later"}, [&] {
          std::unique_lock<std::mutex> lock(mutex);
          held_up = !changed.wait_for(lock, std::chrono::seconds(30),
                                      [&] { return entered; });
        });
        disk.before({.op = Op::change_directory, .path = "later"}, [&] {
          std::lock_guard<std::mutex> lock(mutex);
          entered = true;
          changed.notify_all();
        });
      },
      split_into(1));
  EXPECT_FALSE(held_up) << "the scan waited for the plan of the whole tree";
  EXPECT_EQ(split.console, alone.console);
  EXPECT_EQ(split.errors, alone.errors);
  EXPECT_EQ(split.status, alone.status);
  EXPECT_EQ(t.read("first/maps.lst"), alone_lists);
}

}  // namespace
}  // namespace mapscan::testing
