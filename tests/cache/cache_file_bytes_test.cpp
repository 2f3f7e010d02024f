// The cache's file byte for byte: a run over a small tree in memory, with
// identities and a clock that never move, writes exactly the bytes kept
// below. Any change to how the index, the records or their reads are coded
// shows here first; a file written by the last build must still be read.
#include <gtest/gtest.h>

#include <cstdio>
#include <string>

#include "support/archive.h"
#include "support/harness.h"
#include "support/memory_cache_files.h"

namespace mapscan::testing {
namespace {

constexpr std::int64_t now = std::int64_t{20000} * 86400 * 1'000'000'000;

// Reads of every kind a record holds: entries in the first read and in a
// later one, a run of reads that find nothing, a short last read; an
// archive of one short read; one without an entry.
void grow(MemoryTree& t) {
  const std::string first =
      worldspawn("fenwick1", "The \"Salt\" Fen") + entity("lamp_post", "no");
  std::string big = place(filler(5 * 32000 + 777), 0, first);
  big = place(std::move(big), 3 * 32000 + 10,
              worldspawn("fenwick2", "Grey\rWater"));
  t.file("moor/PAK0.PAK", big);
  t.file("moor/PAK1.PAK", place(filler(9000, 3), 40, worldspawn("tor", "")));
  t.file("PAK0.PAK", filler(70000, 11));
}

std::string hex(const std::string& bytes) {
  std::string out;
  char b[3];
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    std::snprintf(b, sizeof b, "%02x", static_cast<unsigned char>(bytes[i]));
    out += b;
    if (i % 32 == 31) out += '\n';
  }
  return out;
}

// Written by the build that first held this test.
const char* const golden =
    "0100000000000000030000000000000009740200000000007017000000000000\n"
    "701700000000000001000000000000000500000002000000007d000000000000\n"
    "010000000100000002007d000000000000020000000000000000007d00000000\n"
    "0000010000000100000002007d00000000000001000000000000000009030000\n"
    "000000000100000000000000012866656e7769636b31220a7d0a7b0a22636c61\n"
    "73736e616d652220226c616d705f706f7374220a226d28546865202253616c74\n"
    "222046656e220a226e6578746d617022202266656e7769636b31220a7d0a7b28\n"
    "66656e7769636b32220a7d0a78e1f61f252b83b85925e73de38a5d428f99ec7e\n"
    "6915ba01963ff2ee28477265790d5761746572220a226e6578746d6170222022\n"
    "66656e7769636b32220a7d0a78e1f61f25010000000000000004000000000000\n"
    "0028230000000000002823000000000000282300000000000001000000000000\n"
    "000100000001000000282300000000000001000000010000000328746f72220a\n"
    "7d0a42c790727005ecde1b1e4ac2b5263713a333ff552efd017596a14a964fc6\n"
    "c3eb2800010000000000000005000000000000007011010000000000e02e0000\n"
    "00000000e02e00000000000001000000000000000200000000000000007d0000\n"
    "0000000002000000000000000070170000000000000100000000000000016d61\n"
    "707363616e20746573742072756e0aa3117aa40000000031010000150e739b20\n"
    "4e0000fd2444bb310100007300000040ad6f59204e00006f94cceda40100005a\n"
    "000000f2962189204e00006d61707363616e1a02000000110000000300000000\n"
    "000000fe010000000000008b02000000000000e6df3a1d9a5ba05a0000000000\n"
    "0000000000000000000000";

TEST(CacheFileBytes, ARunWritesTheFileAsItAlwaysWas) {
  MemoryTree tree;
  grow(tree);
  MemoryCacheFiles files(now);
  const RunResult r = run_in(
      tree, [](FaultyDisk&) {}, nullptr, 0, true, &files);
  ASSERT_EQ(r.status, 0) << r.console;
  ASSERT_FALSE(r.reads.empty());
  ASSERT_EQ(files.files.size(), 1U);
  const std::string& written = files.files.begin()->second;
  EXPECT_EQ(hex(written), golden);

  // And read back by the same run, every record is taken: nothing is read.
  const RunResult again = run_in(
      tree, [](FaultyDisk&) {}, nullptr, 0, true, &files);
  EXPECT_EQ(again.console, r.console);
  EXPECT_TRUE(again.reads.empty());
  EXPECT_EQ(files.files.begin()->second, written);
}

TEST(CacheFileBytes, TheKeptBytesAreReadAsTheRecordsTheyHold) {
  MemoryTree tree;
  grow(tree);
  const RunResult plain = run_in(tree);
  MemoryCacheFiles files(now);
  std::string bytes;
  const std::string h = golden;
  for (std::size_t i = 0; i + 1 < h.size(); ++i) {
    if (h[i] == '\n') continue;
    bytes += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
    ++i;
  }
  files.files[std::string(ResultCache::file_name)] = bytes;
  const RunResult r = run_in(
      tree, [](FaultyDisk&) {}, nullptr, 0, true, &files);
  EXPECT_EQ(r.console, plain.console);
  EXPECT_TRUE(r.reads.empty());
}

}  // namespace
}  // namespace mapscan::testing
