// Archives searched ahead of the scan: the scan takes a worker's log only
// for the very file it opened, and replays it to give what its own reads
// would have given.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <functional>
#include <mutex>
#include <thread>

#include "ahead/archive_log.h"
#include "ahead/file_budget.h"
#include "ahead/log_search.h"
#include "scan/directory_scan.h"
#include "support/archive.h"
#include "support/harness.h"
#include "support/memory_cache_files.h"
#include "support/memory_disk.h"
#include "support/scan_bytes.h"
#include "walk/directory_walk.h"

namespace mapscan::testing {
namespace {

// The archives the threads logged to their end, by name; the scan's
// thread waits here for the state it needs (bounded, so that threads that
// never log one fail the test instead of holding it).
class LoggedArchives {
 public:
  std::function<void(const std::string&)> observer() {
    return [this](const std::string& name) {
      std::lock_guard<std::mutex> lock(mutex_);
      names_.push_back(name);
      changed_.notify_all();
    };
  }
  void wait_for(const std::string& name) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(20), [&] {
      return std::find(names_.begin(), names_.end(), name) != names_.end();
    });
  }
  void wait_for(std::size_t count) {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait_for(lock, std::chrono::seconds(20),
                      [&] { return names_.size() >= count; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::vector<std::string> names_;
};

// Entries far apart, so that most reads find nothing.
std::string sparse_archive(const std::string& prefix, int entries) {
  std::string bytes;
  for (int i = 1; i <= entries; ++i)
    bytes += filler(300'000, static_cast<std::uint32_t>(i)) +
             worldspawn(prefix + std::to_string(i), "Title " + prefix);
  return bytes;
}

void build(MemoryTree& t) {
  t.file("x/PAK0.PAK", sparse_archive("xa", 2));
  t.file("x/PAK1.PAK", sparse_archive("xb", 3));
  t.file("y/PAK0.PAK", sparse_archive("ya", 1));
}

struct Change {
  const char* what;
  std::function<void(MemoryTree&)> apply;  // to x/PAK1.PAK
};

const Change changes[] = {
    {"unchanged", [](MemoryTree&) {}},
    {"cut short", [](MemoryTree& t) { t.resize("x/PAK1.PAK", 650'000); }},
    {"grown",
     [](MemoryTree& t) { t.file("x/PAK1.PAK", sparse_archive("xb", 4)); }},
    {"rewritten in place, same length",
     [](MemoryTree& t) {
       std::string bytes = t.read("x/PAK1.PAK");
       bytes.replace(bytes.find("xb2"), 3, "zz2");
       t.file("x/PAK1.PAK", bytes);
     }},
    {"replaced",
     [](MemoryTree& t) {
       t.file("x/new.tmp", sparse_archive("xr", 1));
       t.rename("x/new.tmp", "x/PAK1.PAK");
     }},
    {"removed", [](MemoryTree& t) { t.remove("x/PAK1.PAK"); }},
};

// A cache whose archives are all young: their times lie within a
// write-back the kernel does not bound, so a search is kept only where no
// page of the archive was dirty at the open it was read through.
MemoryCacheFiles young_cache() {
  MemoryCacheFiles c(std::int64_t{10} * 1'000'000'000);
  c.kind_of = {true, 1'000'000, INT64_MAX, 1};
  return c;
}

// Every archive settled at its open, as asked before the open's first read.
void all_settled(FaultyDisk& d, std::atomic<long>& late) {
  d.settle([&late](const std::string&, bool read_yet) {
    if (read_yet) ++late;
    return !read_yet;
  });
}

struct Outcome {
  RunResult run;
  std::string x, y;
  // With a cache: the next run on it, and a run of the tree without it.
  RunResult again, plain;
  long settled_late = 0;
};

// A run that changes x/PAK1.PAK just before the scan opens it, once a
// worker has logged it (searched ahead); with `cache`, every archive
// settled where it is opened.
Outcome run_with(const Change& change, unsigned ahead,
                 MemoryCacheFiles* cache = nullptr) {
  MemoryTree t;
  build(t);
  Outcome o;
  LoggedArchives logged;
  std::atomic<long> late{0};
  o.run = run_in(
      t,
      [&](FaultyDisk& d) {
        if (cache) all_settled(d, late);
        // The scan's first look at it: with threads its name examined,
        // alone the file opened.
        d.before({.op = ahead > 0 ? Op::examine : Op::open_read,
                  .path = std::string("x") + key_separator + "PAK1.PAK",
                  .nth = 1},
                 [&] {
                   if (ahead > 0) logged.wait_for("PAK1.PAK");
                   change.apply(t);
                 });
      },
      nullptr, ahead, true, cache, logged.observer());
  o.x = t.read("x/maps.lst");
  o.y = t.read("y/maps.lst");
  o.settled_late = late;
  if (cache) {
    o.again = run_in(
        t, [](FaultyDisk&) {}, nullptr, 0, true, cache);
    o.plain = run_in(t);
  }
  return o;
}

TEST(ScanAhead,
     AnArchiveChangedBeforeTheScanOpensItGivesWhatASequentialRunGives) {
  for (const Change& change : changes) {
    Outcome alone = run_with(change, 0);
    Outcome ahead = run_with(change, 3);
    EXPECT_EQ(ahead.run.console, alone.run.console) << change.what;
    EXPECT_EQ(ahead.run.status, alone.run.status) << change.what;
    EXPECT_EQ(ahead.x, alone.x) << change.what;
    EXPECT_EQ(ahead.y, alone.y) << change.what;
    // The worker's search was of the file as it was: only an unchanged one
    // is taken from it, a changed one the scan reads itself.
    const std::string changed =
        fs::path("x/PAK1.PAK").make_preferred().string();
    bool read_here =
        std::any_of(ahead.run.reads.begin(), ahead.run.reads.end(),
                    [&](const ReadKey& k) { return k.first == changed; });
    bool gone = std::string(change.what) == "removed";
    EXPECT_EQ(read_here, std::string(change.what) != "unchanged" && !gone)
        << change.what;
    // With a cache, every archive settled at its open: the worker's search
    // of the file as it was is kept for that file only, never for the one
    // the scan found changed, so the next run, taking everything from the
    // cache, gives what a run without it gives.
    MemoryCacheFiles cache = young_cache();
    Outcome cached = run_with(change, 3, &cache);
    EXPECT_EQ(cached.run.console, alone.run.console) << change.what;
    EXPECT_EQ(cached.x, alone.x) << change.what;
    EXPECT_EQ(cached.settled_late, 0) << change.what;
    EXPECT_EQ(cached.again.console, cached.plain.console) << change.what;
    EXPECT_EQ(cached.again.status, cached.plain.status) << change.what;
    EXPECT_TRUE(cached.again.reads.empty()) << change.what;
  }
}

// What settled() said at a worker's open, before its first read, goes
// with its log to the scan, which keeps the worker's search by it as it
// keeps its own (result_cache.h); so too where the archive is split into
// ranges of one read, which other workers read on the opener's descriptor.
TEST(ScanAhead, ALogCarriesWhetherItsArchiveWasSettledAtTheWorkersOpen) {
  for (bool split : {false, true})
    for (bool settled : {true, false}) {
      SCOPED_TRACE(std::string(split ? "split, " : "") +
                   (settled ? "settled" : "not settled"));
      MemoryTree t;
      build(t);
      MemoryDisk real(t);
      FaultyDisk disk(real);
      std::atomic<long> late{0};
      disk.settle([&](const std::string&, bool read_yet) {
        if (read_yet) ++late;
        return settled && !read_yet;
      });
      LoggedArchives logged;
      disk.on_read_through(logged.observer());
      MemoryCacheFiles files = young_cache();
      ResultCache cache(files, std::string(test_cache_key));
      AheadSettings settings = ahead_for_tests(3);
      if (split) {
        settings.split_from = 0;
        settings.range_reads = 1;
      }
      const SearchKeys keys;
      std::shared_ptr<Directory> start = disk.share_current_directory();
      ScanAhead pool(start, walk_order, archive_listing(), keys, settings, 64,
                     &cache);
      pool.archive_listed();  // the threads start
      logged.wait_for(3);
      const std::pair<const char*, const char*> archives[] = {
          {"x", "PAK0.PAK"}, {"x", "PAK1.PAK"}, {"y", "PAK0.PAK"}};
      for (const auto& [dir, name] : archives) {
        const FileIdentity id = start->open_directory(dir)->identify(name);
        const std::shared_ptr<ArchiveLog> log = pool.take(id);
        ASSERT_NE(log, nullptr) << dir << "/" << name;
        EXPECT_EQ(log->settled_at_open(), settled) << dir << "/" << name;
      }
      EXPECT_EQ(late, 0);
    }
}

// Without a cache and with an empty one (a first run): the threads plan
// every archive the cache does not know from the start, before the scan
// meets its first.
TEST(ScanAhead, ArchivesSearchedAheadAreNotReadAgain) {
  for (const bool with_cache : {false, true}) {
    MemoryTree t;
    build(t);
    RunResult alone = run_in(t);
    LoggedArchives logged;
    MemoryCacheFiles empty = young_cache();
    RunResult ahead = run_in(
        t,
        [&](FaultyDisk& d) {
          // The scan waits until the workers have searched all three (with
          // threads, it examines each name first).
          d.before({.op = Op::examine, .nth = 1}, [&] { logged.wait_for(3); });
        },
        nullptr, 2, true, with_cache ? &empty : nullptr, logged.observer());
    EXPECT_EQ(ahead.console, alone.console) << with_cache;
    EXPECT_GT(alone.calls[static_cast<std::size_t>(Op::read)], 0);
    // Every archive's log was taken: the scan itself read none of them, nor
    // (where the disk examines a name without opening it) opened any.
    EXPECT_EQ(ahead.calls[static_cast<std::size_t>(Op::read)], 0) << with_cache;
#ifndef _WIN32
    EXPECT_EQ(ahead.calls[static_cast<std::size_t>(Op::open_read)], 0)
        << with_cache;
#endif
  }
}

// The threads' first listing held back until the scan has searched the
// first archives itself: those are never planned, so no byte is read
// twice, whichever thread reads it.
TEST(ScanAhead, ArchivesTheScanReachedBeforeTheyWerePlannedAreNotReadAgain) {
  TempTree t;
  for (int i = 0; i < 10; ++i)
    t.file("many/PAK" + std::to_string(i) + ".PAK",
           filler(100'000, static_cast<std::uint32_t>(i)) +
               worldspawn("m" + std::to_string(i), "Title"));
  const RunResult alone = run_in(t.root());
  const std::string list = t.read("many/maps.lst");
  std::mutex mutex;
  std::condition_variable changed;
  bool reached = false;
  const RunResult ahead = run_in(
      t.root(),
      [&](FaultyDisk& d) {
        d.before({.op = Op::shared_list, .nth = 1}, [&] {
          std::unique_lock<std::mutex> lock(mutex);
          changed.wait(lock, [&] { return reached; });
        });
        d.before({.op = Op::examine, .nth = 5}, [&] {
          std::lock_guard<std::mutex> lock(mutex);
          reached = true;
          changed.notify_all();
        });
      },
      nullptr, 3);
  EXPECT_EQ(ahead.console, alone.console);
  EXPECT_EQ(t.read("many/maps.lst"), list);
  const auto reads = [](const RunResult& r) {
    return r.calls[static_cast<std::size_t>(Op::read)] +
           r.calls[static_cast<std::size_t>(Op::shared_read)];
  };
  EXPECT_EQ(reads(ahead), reads(alone));
  EXPECT_GE(ahead.calls[static_cast<std::size_t>(Op::read)],
            alone.calls[static_cast<std::size_t>(Op::read)] * 4 / 10);
}

// A flag one thread raises and another waits for.
class Signal {
 public:
  void raise() {
    std::lock_guard<std::mutex> lock(mutex_);
    raised_ = true;
    changed_.notify_all();
  }
  void wait() {
    std::unique_lock<std::mutex> lock(mutex_);
    changed_.wait(lock, [&] { return raised_; });
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  bool raised_ = false;
};

// The walk takes the planner's listing of a directory only while the
// directory is as listed: one that gained a subdirectory after the planner
// listed it, before the walk came to it, is read again, and the new one
// entered.
TEST(ScanAhead, ADirectoryChangedAfterThePlannerListedItIsReadAgain) {
  auto build_tree = [](MemoryTree& t, bool changed) {
    t.file("a/PAK0.PAK", filler(100) + worldspawn("a1", "Title a"));
    t.dir("b");
    t.file("c/PAK0.PAK", filler(100) + worldspawn("c1", "Title c"));
    t.file("d/PAK0.PAK", filler(100) + worldspawn("d1", "Title d"));
    if (changed) t.file("b/e/PAK0.PAK", filler(100) + worldspawn("b1", "T b"));
  };
  MemoryTree done;
  build_tree(done, true);
  const RunResult alone = run_in(done);
  MemoryTree t;
  build_tree(t, false);
  Signal b_changed;
  const RunResult ahead = run_in(
      t,
      [&](FaultyDisk& d) {
        // The planner lists the start, a, b, then c: b is listed by then.
        d.before({.op = Op::shared_list, .nth = 4}, [&] {
          t.file("b/e/PAK0.PAK", filler(100) + worldspawn("b1", "T b"));
          b_changed.raise();
        });
        // Into a, up, then into b.
        d.before({.op = Op::change_directory, .nth = 3},
                 [&] { b_changed.wait(); });
      },
      nullptr, 2);
  EXPECT_EQ(ahead.console, alone.console);
  EXPECT_NE(ahead.console.find("b1 \"T b\""), std::string::npos);
  EXPECT_EQ(t.read("b/e/maps.lst"), done.read("b/e/maps.lst"));
}

TEST(ScanAhead, ADirectoryOfManyArchivesGivesWhatASequentialRunGives) {
  MemoryTree t;
  for (int i = 0; i < 40; ++i)
    t.file("many/PAK" + std::to_string(i) + ".PAK",
           filler(100'000, static_cast<std::uint32_t>(i)) +
               worldspawn("m" + std::to_string(i), "Title"));
  RunResult alone = run_in(t);
  std::string list = t.read("many/maps.lst");
  LoggedArchives logged;
  RunResult ahead = run_in(
      t,
      [&](FaultyDisk& d) {
        d.before({.op = Op::examine, .nth = 1}, [&] { logged.wait_for(1); });
      },
      nullptr, 2, true, nullptr, logged.observer());
  EXPECT_EQ(ahead.console, alone.console);
  EXPECT_EQ(t.read("many/maps.lst"), list);
  // Planned a few at a time, and searched ahead all the same.
  EXPECT_LT(ahead.calls[static_cast<std::size_t>(Op::read)],
            alone.calls[static_cast<std::size_t>(Op::read)]);
}

// The reader follows the writer closely, on another thread, and meets
// every read as it was logged: runs of idle reads one by one, entries with
// the read that completed them.
TEST(ArchiveLog, TheReaderMeetsEveryReadInOrderWhileItIsWritten) {
  Mutex lock;
  ArchiveLog log(lock);
  auto entry = [](char c) {
    RawEntry e;
    e.name.size = 1;
    e.name.bytes[0] = c;
    return e;
  };
  const RawEntry entries[] = {entry('a'), entry('b'), entry('c')};
  std::vector<SearchedRead> reads;
  for (std::size_t i = 0; i < 200; ++i) {
    bool work = i % 50 == 7;
    reads.push_back(
        {{32000, false, 0}, work, std::span(entries, work ? 1 + i % 3 : 0)});
  }
  reads.push_back({{1200, true, 0}, true, std::span(entries, 2)});
  std::thread writer([&] {
    for (const SearchedRead& r : reads) {
      log.add(r);
      std::this_thread::yield();
    }
    log.finish(true);
  });
  for (const SearchedRead& r : reads) {
    const SearchedRead* got = log.next_read();
    ASSERT_NE(got, nullptr);
    EXPECT_EQ(got->outcome, r.outcome);
    EXPECT_EQ(got->has_work, r.has_work);
    ASSERT_EQ(got->entries.size(), r.entries.size());
    for (std::size_t k = 0; k < r.entries.size(); ++k)
      EXPECT_EQ(got->entries[k].name.bytes[0], entries[k].name.bytes[0]);
  }
  writer.join();
}

// Reads of many entries (each handed over at once), runs of idle reads
// and reads of a few entries, mixed, against a reader that now keeps up
// and now lets the log fill: every read arrives once, in order, with its
// own entries.
TEST(ArchiveLog, ReadsOfManyEntriesAmongRunsArriveOnceInOrder) {
  auto entry = [](std::size_t read, std::size_t k) {
    RawEntry e;
    e.name.size = 40;
    e.title.size = 40;
    const std::string id = std::to_string(read) + ":" + std::to_string(k);
    std::memcpy(e.name.bytes.data(), id.data(), id.size());
    e.title.bytes[0] = static_cast<char>('a' + k % 26);
    return e;
  };
  std::vector<std::vector<RawEntry>> entries;
  std::vector<SearchedRead> reads;
  for (std::size_t i = 0; i < 600; ++i) {
    const std::size_t many = i % 7 == 3 ? 60 + i % 40 : i % 5 == 1 ? 2 : 0;
    std::vector<RawEntry>& mine = entries.emplace_back();
    for (std::size_t k = 0; k < many; ++k) mine.push_back(entry(i, k));
  }
  for (std::size_t i = 0; i < entries.size(); ++i)
    reads.push_back({{32000, false, 0}, !entries[i].empty(), entries[i]});
  reads.push_back({{100, true, 0}, true, entries[3]});
  ASSERT_GE(ReadTape::bytes_of(reads[3]), ArchiveLog::publish_bytes);

  Mutex lock;
  ArchiveLog log(lock);
  std::thread writer([&] {
    for (const SearchedRead& r : reads) EXPECT_TRUE(log.add(r));
    log.finish(true);
  });
  for (std::size_t i = 0; i < reads.size(); ++i) {
    // Now and then the writer is let run ahead until the log is full.
    if (i % 97 == 0)
      while (!log.writer_waits() && i + 1 < reads.size() / 2)
        std::this_thread::yield();
    const SearchedRead* got = log.next_read();
    ASSERT_NE(got, nullptr) << i;
    ASSERT_EQ(got->outcome, reads[i].outcome) << i;
    ASSERT_EQ(got->has_work, reads[i].has_work) << i;
    ASSERT_EQ(got->entries.size(), reads[i].entries.size()) << i;
    for (std::size_t k = 0; k < got->entries.size(); ++k) {
      ASSERT_EQ(got->entries[k].name, reads[i].entries[k].name) << i;
      ASSERT_EQ(got->entries[k].title, reads[i].entries[k].title) << i;
    }
  }
  EXPECT_EQ(log.next_read(), nullptr);
  writer.join();
}

// The log keeps only what is not yet read: a writer far ahead waits for
// room, and one whose reader is gone is let go.
TEST(ArchiveLog, AFullLogHoldsItsWriterUntilReadOrAbandoned) {
  Mutex lock;
  ArchiveLog log(lock);
  RawEntry e;
  e.name.size = 1;
  // A read with an entry holds at least its run.
  const std::size_t reads = 3 * ArchiveLog::capacity / sizeof(ReadRun);
  std::atomic<std::size_t> added{0};
  std::thread writer([&] {
    while (log.add({{32000, false, 0}, true, std::span(&e, 1)})) ++added;
  });
  while (!log.writer_waits()) std::this_thread::yield();
  const std::size_t held = added;
  EXPECT_LT(held, reads / 3 + 1);            // the writer waits for room
  for (std::size_t i = 0; i < reads; ++i) {  // reading makes room
    const SearchedRead* r = log.next_read();
    ASSERT_NE(r, nullptr);
    ASSERT_EQ(r->outcome.got, 32000u);
    ASSERT_EQ(r->entries.size(), 1u);
  }
  EXPECT_GE(added, reads);
  log.abandon();
  writer.join();  // returns: add gave false
}

TEST(ArchiveLog, AWriterThatGaveUpLeavesTheRestToTheReader) {
  Mutex lock;
  ArchiveLog log(lock);
  log.add({{32000, false, 0}, false, {}});
  log.add({{32000, false, 0}, false, {}});
  log.finish(false);
  EXPECT_EQ(log.next_read()->outcome.got, 32000u);
  EXPECT_EQ(log.next_read()->outcome.got, 32000u);
  EXPECT_EQ(log.next_read(), nullptr);
  EXPECT_EQ(log.reads_taken(), 2u);
}

// One archive in memory, whose read number `fail_at` (from 1) fails with
// `failure` after half its bytes.
class OneArchive final : public ArchiveFile {
 public:
  OneArchive(std::string bytes, int fail_at = 0, int failure = 0)
      : bytes_(std::move(bytes)), fail_at_(fail_at), failure_(failure) {}
  std::size_t read(std::span<char> into) override {
    const std::size_t n = std::min(into.size(), bytes_.size() - at_);
    const bool failing = ++reads_ == fail_at_;
    const std::size_t given = failing ? n / 2 : n;
    std::memcpy(into.data(), bytes_.data() + at_, given);
    at_ += given;
    if (failing) fail(failure_, given);
    return given;
  }
  std::size_t read_at(std::uint64_t, std::span<char>) override {
    ADD_FAILURE() << "a small archive is read in order";
    return 0;
  }
  FileIdentity identify() override { return {}; }
  Extent extent(std::uint64_t from) override { return {from, UINT64_MAX}; }
  void skip(std::uint64_t bytes) override { at_ += bytes; }
  void close() override {}

 private:
  std::string bytes_;
  std::size_t at_ = 0;
  int reads_ = 0;
  const int fail_at_, failure_;
};

// What the scan meets replaying `log` to its end: each entry as its line,
// and the outcome of the last read (a failure, or the end).
struct Replayed {
  std::vector<std::string> lines;
  ReadOutcome last;
  bool ran_out = false;  // the log gave no more reads before either
};
Replayed replay(ArchiveLog& log) {
  Replayed r;
  for (;;) {
    const SearchedRead* c = log.next_read();
    if (!c) {
      r.ran_out = true;
      return r;
    }
    r.last = c->outcome;
    for (const RawEntry& e : c->entries) r.lines.push_back(as_line(e));
    if (c->outcome.failure || c->outcome.end) return r;
  }
}

// The search into a log on the test's own thread: the log gives the scan
// what its own reads and searches give, and a read short of files or memory
// leaves the rest to it.
TEST(LogSearch, LogsWhatTheScanWouldReadAndFind) {
  // About 38 reads, in a few reads of the system.
  const std::string archive = sparse_archive("la", 4);
  const std::vector<std::string> all = scan_bytes(archive);
  ASSERT_EQ(all.size(), 4u);
  struct Case {
    const char* what;
    int fail_at, failure;
    LogSearch::End end;
    bool ran_out;
    int last_failure;
  };
  const Case cases[] = {
      {"whole", 0, 0, LogSearch::End::logged, false, 0},
      {"a device error", 3, err::device_io, LogSearch::End::logged, false,
       err::device_io},
      {"no files", 3, err::too_many_files, LogSearch::End::no_files, true, 0},
      {"no memory", 3, err::out_of_memory, LogSearch::End::no_memory, true, 0},
  };
  for (const Case& c : cases) {
    OneArchive file(archive, c.fail_at, c.failure);
    Mutex lock;
    ArchiveLog log(lock);
    LogSearch search(default_keys());
    EXPECT_EQ(search.search(file, log), c.end) << c.what;
    Replayed r = replay(log);
    EXPECT_EQ(r.ran_out, c.ran_out) << c.what;
    EXPECT_EQ(r.last.failure, c.last_failure) << c.what;
    if (c.fail_at == 0) {
      EXPECT_EQ(r.lines, all) << c.what;
      EXPECT_TRUE(r.last.end) << c.what;
    } else {
      // Up to the failed read: the first entries, and not all of them.
      EXPECT_LT(r.lines.size(), all.size()) << c.what;
      EXPECT_EQ(r.lines,
                std::vector<std::string>(
                    all.begin(),
                    all.begin() + static_cast<std::ptrdiff_t>(r.lines.size())))
          << c.what;
    }
  }
}

TEST(LogSearch, AnAbandonedLogStopsTheSearch) {
  OneArchive file(sparse_archive("lb", 2));
  Mutex lock;
  ArchiveLog log(lock);
  log.abandon();
  LogSearch search(default_keys());
  EXPECT_EQ(search.search(file, log), LogSearch::End::stopped);
}

// The files the threads may hold, from those the process may still open.
TEST(FileBudget, APoolHasWhatTheRunLeavesAtMostSixtyFour) {
  struct Case {
    unsigned spare, files;
  };
  constexpr unsigned run = FileBudget::run_files;
  const Case cases[] = {
      {0, 0},
      {run, 0},
      {run + FileBudget::least_files - 1, 0},
      {run + FileBudget::least_files, FileBudget::least_files},
      {run + 40, 40},
      {run + FileBudget::most_files, FileBudget::most_files},
      {plenty_of_files, FileBudget::most_files},
  };
  for (const Case& c : cases)
    EXPECT_EQ(FileBudget::for_pool(c.spare), c.files) << c.spare;
}

}  // namespace
}  // namespace mapscan::testing
