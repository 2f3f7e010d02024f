// The read tape: what goes on comes off in order, read by read, whether it
// is read after it is written, while it is still written and forgetting
// what was read, or stored and read back; and stored bytes that are no tape
// are refused.
#include "search/read_tape.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace mapscan::testing {
namespace {

RawValue value(std::string_view s) {
  RawValue v;
  v.size = static_cast<std::uint8_t>(s.size());
  std::memcpy(v.bytes.data(), s.data(), s.size());
  return v;
}

// A read as a test sees it: its outcome, its work, its entries' text.
struct Read {
  ReadOutcome outcome;
  bool has_work = false;
  std::vector<std::string> entries;
  bool operator==(const Read&) const = default;
};

Read seen(const SearchedRead& r) {
  Read out{r.outcome, r.has_work, {}};
  for (const RawEntry& e : r.entries)
    out.entries.push_back(std::string(e.name.view()) + "|" +
                          std::string(e.title.view()));
  return out;
}

// Adds `r` to `tape`, its entries built for the call.
void add(ReadTape& tape, const Read& r) {
  std::vector<RawEntry> entries;
  for (const std::string& e : r.entries) {
    const std::size_t bar = e.find('|');
    entries.push_back({value(e.substr(0, bar)), value(e.substr(bar + 1))});
  }
  tape.add({r.outcome, r.has_work, entries});
}

std::vector<Read> all_of(const ReadTape& tape) {
  std::vector<Read> out;
  TapeCursor c;
  while (const SearchedRead* r = c.next(tape)) out.push_back(seen(*r));
  return out;
}

// Idle runs, a read with entries between them, values of every length
// (none, 40 bytes, bytes of any kind), a failure, a short end.
std::vector<Read> sample_reads() {
  const std::string forty(40, 'q');
  std::vector<Read> reads;
  for (int i = 0; i < 5; ++i) reads.push_back({{32000, false, 0}, false, {}});
  reads.push_back({{32000, false, 0}, true, {"ash1|The Ash", "|"}});
  for (int i = 0; i < 3; ++i) reads.push_back({{32000, false, 0}, true, {}});
  reads.push_back({{32000, false, 0},
                   true,
                   {forty + "|" + forty, std::string("a\0\"b", 4) + "|\r\n"}});
  reads.push_back({{32000, false, 0}, false, {}});
  reads.push_back({{64000, false, 0}, false, {}});
  reads.push_back({{64000, false, 0}, false, {}});
  reads.push_back({{1234, true, 0}, true, {"ash2|"}});
  return reads;
}

TEST(ReadTape, EveryReadComesBackInOrderHoweverItIsHeld) {
  const std::vector<Read> reads = sample_reads();
  ReadTape tape;
  for (const Read& r : reads) add(tape, r);
  EXPECT_EQ(all_of(tape), reads) << "read after it was written";
  // Identical idle reads in a row are one run.
  EXPECT_LT(tape.runs().size(), reads.size());

  std::optional<ReadTape> back = ReadTape::decode(tape.encode());
  ASSERT_TRUE(back);
  EXPECT_EQ(all_of(*back), reads) << "stored and read back";
  EXPECT_EQ(back->encode(), tape.encode());
  EXPECT_EQ(tape.encode().size(), tape.encoded_size());

  // Handed over a few at a time, as a log's writer does, onto a tape whose
  // runs may go on from the last one handed over.
  for (std::size_t every = 1; every <= reads.size(); ++every) {
    ReadTape whole, part;
    for (std::size_t k = 0; k < reads.size(); ++k) {
      add(part, reads[k]);
      if ((k + 1) % every == 0 || k + 1 == reads.size()) {
        whole.add(part);
        part.clear();
      }
    }
    EXPECT_EQ(whole.encode(), tape.encode()) << every;
  }
}

TEST(ReadTape, ReadWhileWrittenItForgetsWhatWasReadAndLosesNothing) {
  std::vector<Read> reads;
  for (int round = 0; round < 40; ++round)
    for (const Read& r : sample_reads()) reads.push_back(r);
  // The reader `lag` reads behind the writer, taking `burst` at a time.
  for (std::size_t lag : {0U, 1U, 3U, 7U, 50U}) {
    for (std::size_t burst : {1U, 2U, 5U}) {
      ReadTape tape;
      TapeCursor cursor;
      std::vector<Read> got;
      std::size_t most = 0;
      auto take = [&] {
        const SearchedRead* r = cursor.next(tape);
        ASSERT_NE(r, nullptr);
        got.push_back(seen(*r));
        tape.drop_replayed(cursor);
      };
      for (std::size_t k = 0; k < reads.size(); ++k) {
        add(tape, reads[k]);
        most = std::max(most, tape.bytes());
        if (k >= lag && (k - lag) % burst == burst - 1)
          while (got.size() + lag <= k) take();
      }
      while (!tape.passed_all(cursor)) take();
      EXPECT_EQ(got, reads) << lag << " " << burst;
      EXPECT_EQ(cursor.next(tape), nullptr);
      EXPECT_EQ(tape.bytes_after(cursor), 0U);
      // What was read goes: the tape never holds the whole of it.
      ReadTape all;
      for (const Read& r : reads) add(all, r);
      EXPECT_LT(most, all.bytes() / 4) << lag << " " << burst;
    }
  }
}

TEST(ReadTape, BytesThatAreNoTapeAreRefused) {
  ReadTape tape;
  add(tape, {{32000, false, 0}, true, {"ash1|The Ash"}});
  add(tape, {{32000, false, 0}, false, {}});
  add(tape, {{10, true, 0}, false, {}});
  const std::string good = tape.encode();
  ASSERT_TRUE(ReadTape::decode(good));
  // Offsets: counts 0 and 4, the first run 8 (got, times 16, entries 20,
  // flags 24), the second 25, the third 42, entries from 59.
  auto with = [&](std::size_t at, std::string_view bytes) {
    std::string b = good;
    b.replace(at, bytes.size(), bytes);
    return b;
  };
  const struct Case {
    const char* what;
    std::string bytes;
  } cases[] = {
      {"empty", ""},
      {"cut in the counts", good.substr(0, 6)},
      {"cut in a run", good.substr(0, 30)},
      {"cut in an entry", good.substr(0, good.size() - 3)},
      {"a byte left over", good + '\0'},
      {"more runs than bytes", with(0, "\xff\xff\xff\x0f")},
      {"more entries than bytes", with(4, "\xff\xff\xff\x0f")},
      {"fewer entries than the runs hold", with(4, std::string("\0", 1))},
      {"a run of no reads", with(16, std::string(4, '\0'))},
      {"unknown flags", with(24, "\x07")},
      {"entries on a run of several reads", with(16, "\x02")},
      {"entries on a read without work", with(24, std::string("\0", 1))},
      {"a value longer than any", with(59, "\x29")},
  };
  for (const Case& c : cases) EXPECT_FALSE(ReadTape::decode(c.bytes)) << c.what;
}

}  // namespace
}  // namespace mapscan::testing
