// Archives searched ahead of the scan: the scan takes a worker's log only
// for the very file it opened, and replays it to give what its own reads
// would have given.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "scan/archive_log.h"
#include "support/archive.h"
#include "support/harness.h"

namespace mapscan::testing {
namespace {

using namespace std::chrono_literals;

// Entries far apart, so that most reads find nothing.
std::string sparse_archive(const std::string& prefix, int entries) {
  std::string bytes;
  for (int i = 1; i <= entries; ++i)
    bytes += filler(300'000, static_cast<std::uint32_t>(i)) +
             worldspawn(prefix + std::to_string(i), "Title " + prefix);
  return bytes;
}

void build(const TempTree& t) {
  t.file("x/PAK0.PAK", sparse_archive("xa", 2));
  t.file("x/PAK1.PAK", sparse_archive("xb", 3));
  t.file("y/PAK0.PAK", sparse_archive("ya", 1));
}

struct Change {
  const char* what;
  std::function<void(const TempTree&)> apply;  // to x/PAK1.PAK
};

const Change changes[] = {
    {"unchanged", [](const TempTree&) {}},
    {"cut short",
     [](const TempTree& t) { fs::resize_file(t.path("x/PAK1.PAK"), 650'000); }},
    {"grown",
     [](const TempTree& t) { t.file("x/PAK1.PAK", sparse_archive("xb", 4)); }},
    {"rewritten in place, same length",
     [](const TempTree& t) {
       std::string bytes = t.read("x/PAK1.PAK");
       bytes.replace(bytes.find("xb2"), 3, "zz2");
       std::ofstream(t.path("x/PAK1.PAK"),
                     std::ios::binary | std::ios::in | std::ios::out)
           << bytes;
     }},
    {"replaced",
     [](const TempTree& t) {
       t.file("x/new.tmp", sparse_archive("xr", 1));
       fs::rename(t.path("x/new.tmp"), t.path("x/PAK1.PAK"));
     }},
    {"removed", [](const TempTree& t) { fs::remove(t.path("x/PAK1.PAK")); }},
};

struct Outcome {
  RunResult run;
  std::string x, y;
};

// A run that changes x/PAK1.PAK just before the scan opens it, after the
// workers have had time to search it.
Outcome run_with(const Change& change, unsigned ahead) {
  TempTree t;
  build(t);
  Outcome o;
  o.run = run_in(
      t.root(),
      [&](FaultyDisk& d) {
        d.before_archive(2, [&] {
          std::this_thread::sleep_for(200ms);
          change.apply(t);
        });
      },
      nullptr, ahead);
  o.x = t.read("x/maps.lst");
  o.y = t.read("y/maps.lst");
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
  }
}

TEST(ScanAhead, ArchivesSearchedAheadAreNotReadAgain) {
  TempTree t;
  build(t);
  RunResult alone = run_in(t.root());
  RunResult ahead = run_in(
      t.root(),
      [](FaultyDisk& d) {
        // Time for the workers to search all three.
        d.before_archive(1, [] { std::this_thread::sleep_for(500ms); });
      },
      nullptr, 2);
  EXPECT_EQ(ahead.console, alone.console);
  EXPECT_GT(alone.calls[static_cast<std::size_t>(Op::read)], 0);
  // Every archive's log was taken: the scan itself read none of them, nor
  // (where the disk examines a name without opening it) opened any.
  EXPECT_EQ(ahead.calls[static_cast<std::size_t>(Op::read)], 0);
#ifndef _WIN32
  EXPECT_EQ(ahead.calls[static_cast<std::size_t>(Op::open_read)], 0);
#endif
}

TEST(ScanAhead, ADirectoryOfManyArchivesGivesWhatASequentialRunGives) {
  TempTree t;
  for (int i = 0; i < 40; ++i)
    t.file("many/PAK" + std::to_string(i) + ".PAK",
           filler(100'000, static_cast<std::uint32_t>(i)) +
               worldspawn("m" + std::to_string(i), "Title"));
  RunResult alone = run_in(t.root());
  std::string list = t.read("many/maps.lst");
  RunResult ahead = run_in(
      t.root(),
      [](FaultyDisk& d) {
        d.before_archive(1, [] { std::this_thread::sleep_for(200ms); });
      },
      nullptr, 2);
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
  struct Read {
    LoggedRead read;
    int entries;
  };
  std::vector<Read> reads;
  for (int i = 0; i < 200; ++i) {
    bool work = i % 50 == 7;
    reads.push_back({{{32000, false, 0}, work}, work ? 1 + i % 3 : 0});
  }
  reads.push_back({{{1200, true, 0}, true}, 2});
  std::thread writer([&] {
    for (const Read& r : reads) {
      log.add(r.read, std::span(entries, static_cast<std::size_t>(r.entries)));
      std::this_thread::yield();
    }
    log.finish(true);
  });
  for (const Read& r : reads) {
    EXPECT_EQ(log.next_read(), std::optional(r.read.chunk));
    EXPECT_EQ(log.has_work(), r.read.has_work);
    for (int k = 0; k < r.entries; ++k) {
      ASSERT_TRUE(log.entry_ready());
      EXPECT_EQ(log.take_entry().name.bytes[0], entries[k].name.bytes[0]);
    }
    EXPECT_FALSE(log.entry_ready());
  }
  writer.join();
}

// The log keeps only what is not yet read: a writer far ahead waits for
// room, and one whose reader is gone is let go.
TEST(ArchiveLog, AFullLogHoldsItsWriterUntilReadOrAbandoned) {
  Mutex lock;
  ArchiveLog log(lock);
  RawEntry e;
  e.name.size = 1;
  const std::size_t reads = 3 * ArchiveLog::capacity / sizeof(RawEntry);
  std::atomic<std::size_t> added{0};
  std::thread writer([&] {
    while (log.add({{32000, false, 0}, true}, std::span(&e, 1))) ++added;
  });
  while (added < ArchiveLog::capacity / sizeof(RawEntry) / 2)
    std::this_thread::yield();
  std::this_thread::sleep_for(50ms);
  const std::size_t held = added;
  EXPECT_LT(held, reads / 3 + 1);            // the writer waits for room
  for (std::size_t i = 0; i < reads; ++i) {  // reading makes room
    ASSERT_EQ(log.next_read()->got, 32000u);
    ASSERT_TRUE(log.entry_ready());
    log.take_entry();
  }
  EXPECT_GE(added, reads);
  log.abandon();
  writer.join();  // returns: add gave false
}

TEST(ArchiveLog, AWriterThatGaveUpLeavesTheRestToTheReader) {
  Mutex lock;
  ArchiveLog log(lock);
  log.add({{32000, false, 0}, false}, {});
  log.add({{32000, false, 0}, false}, {});
  log.finish(false);
  EXPECT_EQ(log.next_read()->got, 32000u);
  EXPECT_EQ(log.next_read()->got, 32000u);
  EXPECT_EQ(log.next_read(), std::nullopt);
  EXPECT_EQ(log.reads_taken(), 2u);
}

}  // namespace
}  // namespace mapscan::testing
