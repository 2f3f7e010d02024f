// An archive searched in ranges and stitched at the seams gives, read by
// read, what one search from its start gives: for keys, braces and values
// at every offset around a seam, and on generated archives.
#include "search/range_search.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "support/archive.h"
#include "support/scan_bytes.h"

namespace mapscan::testing {
namespace {

constexpr std::size_t read_size = SearchCore::read_size;
using PerRead = std::vector<std::vector<std::string>>;

// Ranges of `reads` reads each, searched on threads of their own where
// `threads`, and stitched: the lines of each read, and how many ranges
// the range before took over.
PerRead stitched(const std::string& archive, std::size_t reads, bool threads,
                 int* taken_over = nullptr) {
  auto read = [&](std::uint64_t at, std::span<char> into) {
    const std::size_t from = std::min<std::size_t>(at, archive.size());
    const std::size_t n = std::min(into.size(), archive.size() - from);
    std::memcpy(into.data(), archive.data() + from, n);
    return ReadOutcome{n, n < into.size(), 0};
  };
  const std::size_t range = reads * read_size;
  std::vector<std::unique_ptr<RangeSearch>> ranges;
  for (std::size_t from = 0; from == 0 || from <= archive.size(); from += range)
    ranges.push_back(std::make_unique<RangeSearch>(default_keys()));
  auto search = [&](std::size_t k) {
    ranges[k]->begin(k * range, read);
    ranges[k]->search_to((k + 1) * range, read);
  };
  if (threads) {
    std::vector<std::thread> pool;
    for (std::size_t k = 0; k < ranges.size(); ++k)
      pool.emplace_back(search, k);
    for (std::thread& t : pool) t.join();
  } else {
    for (std::size_t k = 0; k < ranges.size(); ++k) search(k);
  }
  std::vector<RangeSearch*> order;
  for (auto& r : ranges) order.push_back(r.get());
  const std::vector<std::uint64_t> ends = [&] {
    std::vector<std::uint64_t> e;
    for (auto& r : ranges) e.push_back(r->to());
    return e;
  }();
  std::vector<LoggedRead> logged = RangeSearch::stitch(order, read);
  if (taken_over) {
    *taken_over = 0;
    for (std::size_t k = 0; k < ranges.size(); ++k)
      if (ranges[k]->to() != ends[k]) ++*taken_over;
  }
  PerRead out;
  for (const LoggedRead& r : logged) {
    std::vector<std::string>& lines = out.emplace_back();
    for (const RawEntry& e : r.entries) lines.push_back(as_line(e));
  }
  return out;
}

// Pieces of entity text that straddle the seam at 64,000 when put at
// every offset from well before it to just after it.
TEST(RangeSearch, WhatStraddlesASeamIsFoundOnceAsOneSearchFindsIt) {
  constexpr std::size_t seam = 2 * read_size;
  const std::string title_before =
      place(filler(3 * read_size + 500), 1000, worldspawn("m0", "Before"));
  struct Piece {
    const char* what;
    std::string bytes;
  } pieces[] = {
      {"a worldspawn entity", worldspawn("m1", "Across")},
      {"its keys the other way", worldspawn("m1", "Across", false)},
      {"a bare key", "\"nextmap\" \"m2\"\n"},
      {"a key after an entity that is no worldspawn",
       entity("switch_plate", "Sealed") + "\"nextmap\" \"m3\"\n"},
      {"an opening brace", "{\n"},
      {"a closing brace", "}\n"},
      {"a message's value", "\"message\" \"" + std::string(45, 'v') + "\"\n"},
      {"the worldspawn value",
       "{\n\"classname\" \"worldspawn\"\n\"nextmap\" \"m4\"\n"},
      {"a long entity, its brace a reach before",
       "{\n\"classname\" \"worldspawn\"\n\"message\" \"Far\"\n" +
           std::string(4000, ' ') + "\"nextmap\" \"m5\"\n}\n"},
      {"an entity that never closes",
       "{\n\"nextmap\" \"m6\"\n\"classname\" \"worldspawn\"\n" +
           std::string(5000, ' ') + "\"nextmap\" \"m7\"\n"},
  };
  for (const Piece& p : pieces) {
    const std::size_t first = seam - p.bytes.size() - 70;
    for (std::size_t at = first; at <= seam + 8; ++at) {
      std::string a = place(title_before, at, p.bytes);
      EXPECT_EQ(stitched(a, 1, false), lines_per_read(a))
          << p.what << " at " << at;
    }
  }
}

// An entity open across a seam that began more than a read before it
// cannot be joined: the range before searches on over the next range, and
// the lines are one search's all the same.
TEST(RangeSearch, ARangeThatCannotJoinIsSearchedByTheOneBefore) {
  std::string a = filler(4 * read_size + 100);
  a = place(a, read_size - 20, "{\n\"nextmap\" \"m1\"\n");
  // No brace or key until well past the next seam: the entity stays open.
  for (std::size_t i = read_size; i < 3 * read_size; ++i)
    if (a[i] == '{' || a[i] == '}' || a[i] == '"') a[i] = ' ';
  a = place(a, 3 * read_size - 500, "}\n" + worldspawn("m2", "Later"));
  int taken_over = 0;
  EXPECT_EQ(stitched(a, 1, false, &taken_over), lines_per_read(a));
  EXPECT_GT(taken_over, 0);
}

TEST(RangeSearch, GeneratedArchivesStitchedOnThreadsGiveOneSearchsReads) {
  const std::string pieces[] = {
      "{",
      "}",
      "\n",
      "\"",
      "\" \"",
      "nextmap\" \"",
      "message\" \"",
      "classname\" \"worldspawn\"\n\"",
      "\"classname\" \"worldspawn\"",
      "The Title\"",
      std::string(45, 'x'),
      worldspawn("m1", "A"),
      "\"nextmap\" \"m3\"\n",
      "{\n\"nextmap\" \"m4\"\n",
      worldspawn("m2", "B", false),
      entity("switch_plate", "Sealed!"),
  };
  std::uint64_t r = 4242;
  auto next = [&] {
    r = r * 6364136223846793005ULL + 1442695040888963407ULL;
    return r >> 33;
  };
  // A few pieces in each read, many of them near a seam.
  for (int round = 0; round < 200; ++round) {
    std::string a = filler(4 * read_size + next() % (2 * read_size),
                           static_cast<std::uint32_t>(next()));
    const std::size_t count = 4 + next() % 24;
    for (std::size_t i = 0; i < count; ++i) {
      const std::string& p = pieces[next() % std::size(pieces)];
      std::size_t at = next() % a.size();
      if (next() % 2 == 0) at = (1 + next() % 4) * read_size - next() % 90;
      if (at + p.size() <= a.size()) a = place(a, at, p);
    }
    const PerRead one = lines_per_read(a);
    for (const std::size_t reads : {std::size_t{1}, std::size_t{3}})
      ASSERT_EQ(stitched(a, reads, true), one)
          << "round " << round << ", ranges of " << reads << " reads";
  }
}

}  // namespace
}  // namespace mapscan::testing
