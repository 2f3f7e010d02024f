// The reads of an archive looked at before they are given (ReadsAhead): the
// chunk loop meets, read by read, what the source under it gives, whatever
// was looked at and when.
#include "scan/archive_source.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "os/failure.h"

namespace mapscan::testing {
namespace {

RawValue value(const std::string& s) {
  RawValue v;
  v.size = static_cast<std::uint8_t>(s.size());
  std::copy(s.begin(), s.end(), v.bytes.begin());
  return v;
}

// A read as a script gives it: its entries are named "<read>.<n>"; a read
// with a failure throws it.
struct Scripted {
  ReadOutcome outcome;
  int entries = 0;
};

// A source that keeps each read's entries in one room, overwritten by the
// next read, as the search core does; counts the reads asked of it.
class ScriptedSource final : public ArchiveSource {
 public:
  explicit ScriptedSource(std::vector<Scripted> script)
      : script_(std::move(script)) {}
  std::size_t asked() const { return asked_; }

 private:
  const SearchedRead& next() override {
    const Scripted& s = script_.at(asked_);
    const std::size_t n = asked_++;
    if (s.outcome.failure) throw Failure{s.outcome.failure, 0, 0};
    room_.clear();
    for (int i = 0; i < s.entries; ++i) {
      const std::string name = std::to_string(n) + "." + std::to_string(i);
      room_.push_back({value(name), value("t" + name)});
    }
    read_ = {s.outcome, s.entries > 0, room_};
    return read_;
  }

  std::vector<Scripted> script_;
  std::size_t asked_ = 0;
  std::vector<RawEntry> room_;
  SearchedRead read_;
};

std::vector<std::string> names(const SearchedRead& r) {
  std::vector<std::string> out;
  for (const RawEntry& e : r.entries) out.emplace_back(e.name.view());
  return out;
}

// What the loop meets when it looks `peeks` reads ahead after each read
// (0: never), read by read, until the end or a failure.
struct Met {
  std::vector<std::vector<std::string>> reads;
  int failure = 0;
  bool ended = false;
  bool operator==(const Met&) const = default;
};
Met walk(const std::vector<Scripted>& script, std::size_t peeks) {
  ScriptedSource inner(script);
  ReadsAhead reads(inner);
  Met met;
  try {
    while (!reads.at_end()) {
      const ReadOutcome given = reads.read().outcome;
      for (std::size_t k = 0; k < peeks; ++k)
        if (!reads.peek(k)) break;
      // After looking ahead, the read given is still whole and the same.
      met.reads.push_back(names(reads.given()));
      EXPECT_EQ(reads.given().outcome, given);
    }
    met.ended = true;
  } catch (const Failure& f) {
    met.failure = f.number;
  }
  // Nothing is read past the end or past a failure.
  EXPECT_LE(inner.asked(), script.size());
  return met;
}

TEST(ReadsAhead, GivesWhatItsSourceGivesHoweverFarItLooks) {
  constexpr std::size_t w = SearchCore::read_size;
  const struct Case {
    std::string what;
    std::vector<Scripted> script;
  } cases[] = {
      {"one read to the end", {{{100, true, 0}, 2}}},
      {"reads with and without entries",
       {{{w, false, 0}, 3},
        {{w, false, 0}, 0},
        {{w, false, 0}, 1},
        {{50, true, 0}, 2}}},
      {"a read fails among those looked at",
       {{{w, false, 0}, 1},
        {{w, false, 0}, 2},
        {{0, false, 5}, 0},
        {{w, false, 0}, 4}}},
      {"the first read after one fails",
       {{{w, false, 0}, 1}, {{0, false, 5}, 0}}},
      {"some bytes, then the failure",
       {{{600, false, 0}, 1}, {{0, false, 5}, 0}}},
  };
  for (const Case& c : cases) {
    const Met plain = walk(c.script, 0);
    for (std::size_t peeks : {1U, 2U, 8U})
      EXPECT_EQ(walk(c.script, peeks), plain) << c.what << ", " << peeks;
  }
}

TEST(ReadsAhead, AFailureLookedAtComesWhenItsReadIsGiven) {
  constexpr std::size_t w = SearchCore::read_size;
  ScriptedSource inner({{{w, false, 0}, 1}, {{0, false, 5}, 0}});
  ReadsAhead reads(inner);
  reads.read();
  EXPECT_EQ(reads.peek(0), nullptr);  // the failure is not the first read's
  EXPECT_EQ(reads.peek(1), nullptr);  // nor asked again
  EXPECT_EQ(inner.asked(), 2U);
  EXPECT_EQ(names(reads.given()), std::vector<std::string>{"0.0"});
  try {
    reads.read();
    ADD_FAILURE() << "the failed read was given";
  } catch (const Failure& f) {
    EXPECT_EQ(f.number, 5);
  }
}

TEST(ReadsAhead, LooksNoFurtherThanTheArchivesEnd) {
  constexpr std::size_t w = SearchCore::read_size;
  ScriptedSource inner({{{w, false, 0}, 1}, {{10, true, 0}, 1}});
  ReadsAhead reads(inner);
  reads.read();
  ASSERT_NE(reads.peek(0), nullptr);
  EXPECT_EQ(names(*reads.peek(0)), std::vector<std::string>{"1.0"});
  EXPECT_EQ(reads.peek(1), nullptr);
  EXPECT_EQ(inner.asked(), 2U);
  EXPECT_TRUE(reads.read().outcome.end);
  EXPECT_TRUE(reads.at_end());
  EXPECT_EQ(reads.peek(0), nullptr);
  EXPECT_EQ(inner.asked(), 2U);
}

}  // namespace
}  // namespace mapscan::testing
