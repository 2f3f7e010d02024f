// The cache's file as bad input: cut at every length, changed byte by
// byte, put where it does not belong; nothing read from it is ever taken
// unless it is exactly what was kept. And its bounds: size, age, key, and
// whose directory it is.
#include "cache/result_cache.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstring>
#include <thread>

#include "support/faulty_cache_files.h"

namespace mapscan::testing {
namespace {

constexpr std::int64_t second = 1'000'000'000;
constexpr std::int64_t day = 86400 * second;
// The clock of these tests: the archives' times lie a day before it.
constexpr std::int64_t now = 20000 * day;
const std::string key = "mapscan under test\n";

RawValue value(std::string_view s) {
  RawValue v;
  v.size = static_cast<std::uint8_t>(s.size());
  std::memcpy(v.bytes.data(), s.data(), s.size());
  return v;
}

FileIdentity identity(std::uint64_t inode, std::uint64_t size) {
  return {7, inode, size, now - day + 123, now - day + 456, false};
}

// The record of an archive of `size` bytes with entries in its first read;
// `names` as raw values may hold anything, quotes and line ends too.
ArchiveRecord record(std::uint64_t size, std::vector<std::string> names) {
  ArchiveRecord r;
  std::vector<RawEntry> entries;
  for (const std::string& n : names)
    entries.push_back({value(n), value("T " + n)});
  std::uint64_t left = size;
  bool first = true;
  while (left >= SearchCore::read_size) {
    r.add({{SearchCore::read_size, false, 0},
           first,
           first ? std::span<const RawEntry>(entries)
                 : std::span<const RawEntry>()});
    first = false;
    left -= SearchCore::read_size;
  }
  r.add({{static_cast<std::size_t>(left), true, 0}, false, {}});
  return r;
}

struct Kept {
  FileIdentity id;
  ArchiveRecord record;
};

std::vector<Kept> samples() {
  return {
      {identity(11, 70000), record(70000, {"alpha", "be\"ta", "ga\r\nmma"})},
      {identity(12, 64000), record(64000, {})},
      {identity(13, 5), record(5, {})}};
}

struct CacheDir {
  TestCache cache;
  CacheDir() {
    cache.files.set_now(now);
    cache.files.set_kind({true, 100'000'000});
  }
  FaultyCacheFiles& files() { return cache.files; }
};

const std::function<std::string()> nowhere = [] { return std::string("/"); };
const std::function<bool()> settled = [] { return true; };
const std::function<bool()> unsettled = [] { return false; };

void fill(FaultyCacheFiles& files, const std::vector<Kept>& kept) {
  ResultCache c(files, key);
  // Once it cannot be written, nothing more may be kept.
  for (const Kept& k : kept)
    if (c.may_keep(k.id, nowhere, settled)) c.keep(k.id, k.record);
  c.save();
}

// What the cache gives for each of `kept`: the very record, or none.
void expect_exact_or_none(FaultyCacheFiles& files,
                          const std::vector<Kept>& kept, bool expect_all,
                          const std::string& what) {
  ResultCache c(files, key);
  for (const Kept& k : kept) {
    std::optional<ArchiveRecord> got = c.find(k.id, nowhere);
    if (got) {
      EXPECT_EQ(got->encode(), k.record.encode()) << what;
    } else {
      EXPECT_FALSE(expect_all) << what;
    }
  }
}

std::string file_bytes(const fs::path& p) { return TempTree::read_file(p); }
void put_bytes(const fs::path& p, const std::string& bytes) {
  std::ofstream(p, std::ios::binary | std::ios::trunc) << bytes;
}

TEST(ResultCache, WhatIsKeptIsFoundAgainAsItWas) {
  CacheDir d;
  const std::vector<Kept> kept = samples();
  fill(d.files(), kept);
  expect_exact_or_none(d.files(), kept, true, "whole");
  struct stat st {};
  ASSERT_EQ(::stat(d.cache.file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600U);
  ASSERT_EQ(::stat(d.cache.file().parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700U);
}

TEST(ResultCache, ACacheCutAtAnyLengthGivesNothing) {
  CacheDir d;
  const std::vector<Kept> kept = samples();
  fill(d.files(), kept);
  const std::string whole = file_bytes(d.cache.file());
  ASSERT_GT(whole.size(), 100U);
  for (std::size_t n = 0; n < whole.size(); ++n) {
    put_bytes(d.cache.file(), whole.substr(0, n));
    ResultCache c(d.files(), key);
    for (const Kept& k : kept)
      EXPECT_FALSE(c.find(k.id, nowhere)) << "cut at " << n;
  }
}

TEST(ResultCache, ACacheChangedInAnyByteNeverGivesAnotherRecord) {
  CacheDir d;
  const std::vector<Kept> kept = samples();
  fill(d.files(), kept);
  const std::string whole = file_bytes(d.cache.file());
  for (std::size_t at = 0; at < whole.size(); ++at)
    for (int flip : {0x01, 0x80, 0xFF}) {
      std::string bytes = whole;
      bytes[at] = static_cast<char>(bytes[at] ^ flip);
      put_bytes(d.cache.file(), bytes);
      expect_exact_or_none(
          d.files(), kept, false,
          "byte " + std::to_string(at) + " ^ " + std::to_string(flip));
    }
}

// Records that claim what is not there: none is taken.
TEST(ResultCache, HostileRecordsAreRefused) {
  const ArchiveRecord good = record(70000, {"alpha", "beta"});
  const std::string bytes = good.encode();
  ASSERT_TRUE(ArchiveRecord::decode(bytes, 70000));
  auto with = [&](std::size_t at, std::uint64_t v, std::size_t width) {
    std::string b = bytes;
    for (std::size_t i = 0; i < width; ++i)
      b[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
    return b;
  };
  struct Case {
    const char* what;
    std::string bytes;
    std::uint64_t size;
  };
  const Case cases[] = {
      {"another size", bytes, 70001},
      {"nothing", "", 70000},
      {"huge count of reads", with(0, 0xFFFFFFFF, 4), 70000},
      {"huge count of entries", with(4, 0xFFFFFFFF, 4), 70000},
      {"a read past the end", with(8, 0xFFFFFFFFFFFFFFFF, 8), 70000},
      {"a read of a part of a chunk", with(8, 31999, 8), 70000},
      {"no read at all", with(0, 0, 4), 70000},
      {"a count of none", with(16, 0, 4), 70000},
      {"a value longer than a value", with(8 + 3 * 17, 200, 1), 70000},
      {"cut", bytes.substr(0, bytes.size() - 1), 70000},
      {"longer", bytes + "x", 70000},
  };
  for (const Case& c : cases)
    EXPECT_FALSE(ArchiveRecord::decode(c.bytes, c.size)) << c.what;
}

TEST(ResultCache, AnotherKeyFindsNothing) {
  CacheDir d;
  const std::vector<Kept> kept = samples();
  fill(d.files(), kept);
  ResultCache other(d.files(), "mapscan of another version\n");
  for (const Kept& k : kept) EXPECT_FALSE(other.find(k.id, nowhere));
}

// Where the file should be, a directory; the base a plain file: the runs
// are as without a cache, and nothing of the user's is changed.
TEST(ResultCache, ADirectoryOrAFileInTheWayIsLeftAlone) {
  {
    CacheDir d;
    fs::create_directories(d.cache.file());
    const std::vector<Kept> kept = samples();
    fill(d.files(), kept);
    EXPECT_TRUE(fs::is_directory(d.cache.file()));
    expect_exact_or_none(d.files(), kept, false, "directory in the way");
  }
  {
    TempTree t;
    const fs::path base = t.file("cache-home", "the user's file");
    FaultyCacheFiles files(base);
    files.set_now(now);
    files.set_kind({true, 100'000'000});
    ResultCache c(files, key);
    const std::vector<Kept> kept = samples();
    for (const Kept& k : kept)
      if (c.may_keep(k.id, nowhere, settled)) c.keep(k.id, k.record);
    c.save();
    EXPECT_EQ(t.read("cache-home"), "the user's file");
  }
}

// A cache directory of another user's (sudo keeping the caller's HOME):
// never written.
TEST(ResultCache, ADirectoryOfAnotherUsersIsNeverWritten) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs to give a directory away";
  CacheDir d;
  const fs::path dir = d.cache.file().parent_path();
  fs::create_directories(dir);
  ASSERT_EQ(::chown(dir.c_str(), 65534, 65534), 0);
  fill(d.files(), samples());
  EXPECT_TRUE(fs::is_empty(dir));
  // Nor a base of another's, where the directory is yet to be made.
  fs::remove(dir);
  ASSERT_EQ(::chown(dir.parent_path().c_str(), 65534, 65534), 0);
  fill(d.files(), samples());
  EXPECT_FALSE(fs::exists(dir));
}

TEST(ResultCache, ACacheNeverGrowsPastItsBound) {
  CacheDir d;
  std::vector<std::string> names;
  // Near the largest record: its entries are most of it.
  for (int k = 0; k < 11000; ++k) names.push_back("name" + std::to_string(k));
  const ArchiveRecord big = record(64000, names);
  ASSERT_LT(big.encoded_size(), ArchiveRecord::most_bytes);
  const std::size_t fit = ResultCache::most_bytes / big.encoded_size();
  {
    ResultCache c(d.files(), key);
    for (std::uint64_t k = 0; k < fit + 5; ++k) {
      const FileIdentity id = identity(100 + k, 64000);
      if (c.may_keep(id, nowhere, settled)) c.keep(id, big);
    }
    c.save();
  }
  EXPECT_LE(fs::file_size(d.cache.file()), ResultCache::most_bytes);
  ResultCache again(d.files(), key);
  std::size_t found = 0;
  for (std::uint64_t k = 0; k < fit + 5; ++k)
    found += again.find(identity(100 + k, 64000), nowhere) ? 1 : 0;
  EXPECT_GT(found, fit / 2);
  EXPECT_LE(found, fit);
}

// Records of archives not seen for a while go; those seen stay, and so do
// those of a run elsewhere in the tree that were not due.
TEST(ResultCache, RecordsNotSeenForAWhileAreDropped) {
  CacheDir d;
  const std::vector<Kept> kept = samples();
  fill(d.files(), kept);
  d.files().set_now(now + (ResultCache::kept_for_days - 1) * day);
  {
    ResultCache c(d.files(), key);
    EXPECT_TRUE(c.find(kept[0].id, nowhere));  // seen: stays longer
    c.save();
  }
  d.files().set_now(now + (ResultCache::kept_for_days + 2) * day);
  const std::string before = file_bytes(d.cache.file());
  {
    // A run that meets no archive never reads the index: nothing changes.
    ResultCache c(d.files(), key);
    c.save();
  }
  EXPECT_EQ(file_bytes(d.cache.file()), before);
  {
    ResultCache c(d.files(), key);
    EXPECT_FALSE(c.find(identity(99, 99), nowhere));
    c.save();
  }
  ResultCache c(d.files(), key);
  EXPECT_TRUE(c.find(kept[0].id, nowhere));
  EXPECT_FALSE(c.find(kept[1].id, nowhere));
  EXPECT_FALSE(c.find(kept[2].id, nowhere));
}

// The index is read at its first need, by whichever thread asks: threads
// that search ahead asking all at once, before the scan's thread did, read
// it once between them and each finds what was kept; the scan then finds
// the records.
TEST(ResultCache, TheIndexAskedFirstByThreadsAtOnceIsReadOnce) {
  CacheDir d;
  const std::vector<Kept> kept = samples();
  fill(d.files(), kept);
  ResultCache c(d.files(), key);
  std::vector<std::thread> threads;
  std::array<bool, 6> all_known{};
  for (bool& known : all_known)
    threads.emplace_back([&c, &kept, &known] {
      known = std::all_of(kept.begin(), kept.end(),
                          [&](const Kept& k) { return c.knows(k.id); }) &&
              !c.knows(identity(99, 99));
    });
  for (std::thread& t : threads) t.join();
  for (bool known : all_known) EXPECT_TRUE(known);
  for (const Kept& k : kept) EXPECT_TRUE(c.find(k.id, nowhere));
}

// A run killed before its save (Ctrl-C, a signal) leaves no file behind:
// its records are held until the save while they are few.
TEST(ResultCache, ARunEndedBeforeItsSaveLeavesNothing) {
  CacheDir d;
  {
    ResultCache c(d.files(), key);
    for (const Kept& k : samples())
      if (c.may_keep(k.id, nowhere, settled)) c.keep(k.id, k.record);
  }
  const fs::path dir = d.cache.file().parent_path();
  EXPECT_TRUE(!fs::exists(dir) || fs::is_empty(dir));
}

// Racily clean: times within the file system's step of the run's start.
TEST(ResultCache, ArchivesChangedJustBeforeTheRunAreNotKept) {
  CacheDir d;
  ResultCache c(d.files(), key);
  FileIdentity fresh = identity(1, 10);
  fresh.changed_ns = now - 50'000'000;
  EXPECT_FALSE(c.may_keep(fresh, nowhere, settled));
  fresh.changed_ns = now - 500'000'000;
  EXPECT_TRUE(c.may_keep(fresh, nowhere, settled));
  // Whole seconds: maybe a file system of whole seconds.
  fresh.modified_ns = fresh.changed_ns = now - second;
  EXPECT_FALSE(c.may_keep(fresh, nowhere, settled));
  fresh.changed_ns = 0;  // no change time at all
  EXPECT_FALSE(c.may_keep(fresh, nowhere, settled));
  FileIdentity future = identity(2, 10);
  future.changed_ns = now + day;
  EXPECT_FALSE(c.may_keep(future, nowhere, settled));
}

// A search read before the scan could ask whether a page of the archive
// was dirty is kept only when the archive's times lie further before the
// run's start than the kernel may leave a dirty page unwritten.
TEST(ResultCache, ASearchNotKnownSettledWaitsForTheWriteBack) {
  CacheDir d;
  d.files().set_kind({true, 100'000'000, 600 * second, 1});
  ResultCache c(d.files(), key);
  FileIdentity id = identity(1, 10);
  id.modified_ns = id.changed_ns = now - 300 * second + 7;
  EXPECT_TRUE(c.may_keep(id, nowhere, settled));
  EXPECT_FALSE(c.may_keep(id, nowhere, unsettled));
  id.modified_ns = id.changed_ns = now - 700 * second + 7;
  EXPECT_TRUE(c.may_keep(id, nowhere, unsettled));
  // No bound on the write-back: only what is known settled.
  CacheDir unbounded;
  unbounded.files().set_kind({true, 100'000'000, INT64_MAX, 1});
  ResultCache u(unbounded.files(), key);
  EXPECT_FALSE(u.may_keep(id, nowhere, unsettled));
  EXPECT_TRUE(u.may_keep(id, nowhere, settled));
}

// A worker asks settled() (which may cost a write-back) only where the
// answer may count: for times within the write-back time of the file
// systems met, or before any was met; where it does not ask, may_keep never
// asks either.
TEST(ResultCache, SettledIsWantedWhereverItMayCount) {
  struct Case {
    std::int64_t back, age;
    bool wanted;
  };
  const Case cases[] = {
      {0, 50'000'000, false},
      {0, 300 * second, false},
      {600 * second, 50'000'000, true},
      {600 * second, 300 * second, true},
      {600 * second, 700 * second, false},
      {600 * second, 2 * day, false},
      {INT64_MAX, 300 * second, true},
      {INT64_MAX, 2 * day, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.back) + " " + std::to_string(k.age));
    CacheDir d;
    d.files().set_kind({true, 100'000'000, k.back, 1});
    ResultCache c(d.files(), key);
    FileIdentity id = identity(1, 10);
    id.modified_ns = id.changed_ns = now - k.age + 7;
    EXPECT_TRUE(c.wants_settled(id));  // no file system met yet
    c.may_keep(identity(2, 10), nowhere, settled);
    EXPECT_EQ(c.wants_settled(id), k.wanted);
    bool asked = false;
    c.may_keep(id, nowhere, [&] { return asked = true; });
    EXPECT_TRUE(!asked || k.wanted);
  }
}

// The same device, inode, size and times on another file system (another
// image on the same loop device): not the archive that was kept.
TEST(ResultCache, TheSameIdentityOnAnotherFileSystemIsAnotherArchive) {
  CacheDir d;
  const std::vector<Kept> kept = samples();
  d.files().set_kind({true, 100'000'000, 0, 1});
  fill(d.files(), kept);
  d.files().set_kind({true, 100'000'000, 0, 2});
  {
    ResultCache c(d.files(), key);
    for (const Kept& k : kept) EXPECT_FALSE(c.find(k.id, nowhere));
  }
  d.files().set_kind({true, 100'000'000, 0, 1});
  expect_exact_or_none(d.files(), kept, true, "back on the first");
}

// More archives than the cache holds, met in one order and then in the
// other: those it held stay, and a run that found them all writes nothing.
TEST(ResultCache, OverTheBoundTheSameArchivesStay) {
  CacheDir d;
  const std::size_t count = ResultCache::most_archives + 300;
  auto run = [&](bool backwards) {
    ResultCache c(d.files(), key);
    std::size_t found = 0;
    for (std::size_t n = 0; n < count; ++n) {
      const std::size_t k = backwards ? count - 1 - n : n;
      const FileIdentity id = identity(1000 + k, 10);
      if (c.find(id, nowhere))
        ++found;
      else if (c.may_keep(id, nowhere, settled))
        c.keep(id, record(10, {}));
    }
    c.save();
    return found;
  };
  EXPECT_EQ(run(false), 0U);
  const std::string held = file_bytes(d.cache.file());
  for (bool backwards : {false, true, false}) {
    EXPECT_EQ(run(backwards), ResultCache::most_archives) << backwards;
    EXPECT_EQ(file_bytes(d.cache.file()), held) << backwards;
  }
}

}  // namespace
}  // namespace mapscan::testing
