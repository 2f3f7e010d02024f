#include "support/fault_table.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/failure_of.h"

namespace mapscan::testing {
namespace {

enum class Op { open, read };
using Table = FaultTable<Op, 2>;

// The calls a sequence makes: each (op, path), and which of them fail.
struct Call {
  Op op;
  const char* path;
};
const Call calls[] = {{Op::open, "a"},
                      {Op::open, "b"},
                      {Op::open, "a"},
                      {Op::open, "b"},
                      {Op::open, "a"}};

TEST(FaultTable, CountsOnAPathOrAnywhere) {
  struct Case {
    const char* what;
    Op op;
    const char* path;  // none: anywhere
    long nth;
    bool later;
    std::vector<bool> fails;  // per call above
  } cases[] = {
      {"the 2nd anywhere",
       Op::open,
       nullptr,
       2,
       false,
       {false, true, false, false, false}},
      {"the 2nd on a",
       Op::open,
       "a",
       2,
       false,
       {false, false, true, false, false}},
      {"from the 2nd on b",
       Op::open,
       "b",
       2,
       true,
       {false, false, false, true, false}},
      {"every one on a",
       Op::open,
       "a",
       0,
       false,
       {true, false, true, false, true}},
      {"from the 4th anywhere",
       Op::open,
       nullptr,
       4,
       true,
       {false, false, false, true, true}},
      {"another operation",
       Op::read,
       nullptr,
       0,
       false,
       {false, false, false, false, false}},
      {"a path never called",
       Op::open,
       "c",
       0,
       false,
       {false, false, false, false, false}},
  };
  for (const Case& c : cases) {
    Table t;
    Table::Rule rule{.op = c.op, .nth = c.nth, .later = c.later, .number = 57};
    if (c.path) rule.path = c.path;
    t.fail(rule);
    std::vector<bool> fails;
    for (const Call& call : calls)
      fails.push_back(failure_of([&] { t.check(call.op, call.path); }) == 57);
    EXPECT_EQ(fails, c.fails) << c.what;
    EXPECT_EQ(t.calls(Op::open), 5) << c.what;
  }
}

TEST(FaultTable, AnActionRunsOnceJustBeforeItsCall) {
  Table t;
  std::vector<int> seen;
  t.before({.op = Op::open, .path = "b", .nth = 2}, [&] { seen.push_back(1); });
  t.fail({.op = Op::open, .path = "b", .nth = 2, .number = 57});
  for (const Call& call : calls) {
    const int number = failure_of([&] { t.check(call.op, call.path); });
    seen.push_back(number);
  }
  // The action first, then the failure of the same call.
  EXPECT_EQ(seen, (std::vector<int>{0, 0, 0, 1, 57, 0}));
  EXPECT_EQ(t.failures(), 1);

  // An action that names every call, or a call and those after it, still
  // runs once, and fails none of the calls it names once it has run.
  for (const Table::Rule& rule :
       {Table::Rule{.op = Op::open, .path = "a"},
        Table::Rule{.op = Op::open, .nth = 2, .later = true}}) {
    Table u;
    int runs = 0;
    u.before(rule, [&] { ++runs; });
    for (const Call& call : calls) EXPECT_NO_THROW(u.check(call.op, call.path));
    EXPECT_EQ(runs, 1);
    EXPECT_EQ(u.failures(), 0);
  }
}

// A file of 100 bytes read in pieces of `piece` from `from`: the bytes that
// arrive before the failure, and the failure.
struct Read {
  std::string got;
  int number = 0;
  std::size_t done = 0;
};
Read read_in_pieces(Table& t, std::size_t from, std::size_t piece) {
  std::string file(100, '\0');
  for (std::size_t k = 0; k < file.size(); ++k)
    file[k] = static_cast<char>('a' + k % 26);
  Read r;
  for (std::size_t at = from; at < file.size();) {
    std::string into(std::min(piece, file.size() - at), '\0');
    try {
      std::size_t got = t.read(Op::read, "f", at, into, [&](std::span<char> p) {
        file.copy(p.data(), p.size(), at);
        return p.size();
      });
      r.got.append(into, 0, got);
      at += got;
    } catch (const Failure& f) {
      r.got.append(into, 0, f.done);
      r.number = f.number;
      r.done = f.done;
      break;
    }
  }
  return r;
}

// A read is failed by the bytes it covers: whatever the pieces, the same
// bytes arrive before the failing byte, in every read that covers it.
TEST(FaultTable, AReadFailsAtTheByteItCoversWhateverItsLength) {
  struct Case {
    std::size_t from, piece;
    std::size_t arrived, done;
  } cases[] = {
      {0, 10, 40, 0},    // a piece starts at the byte
      {0, 100, 40, 40},  // one read over all of it
      {0, 32, 40, 8},    // the byte inside a piece
      {35, 3, 5, 2},     // from elsewhere
      {41, 10, 29, 9},   // past it: the next failing byte
  };
  for (const Case& c : cases) {
    Table t;
    t.fail_bytes("f", 40, 57);
    t.fail_bytes("f", 70, 75);  // the first byte covered fails the read
    t.fail_bytes("g", 0, 57);   // another file's
    const Read r = read_in_pieces(t, c.from, c.piece);
    const std::string what =
        "from " + std::to_string(c.from) + " by " + std::to_string(c.piece);
    EXPECT_EQ(r.got.size(), c.arrived) << what;
    EXPECT_EQ(r.done, c.done) << what;
    EXPECT_EQ(r.number, c.from > 40 ? 75 : 57) << what;
    // Every read that covers it fails again: a fault of the bytes, not of
    // one call.
    EXPECT_EQ(read_in_pieces(t, c.from, c.piece).got, r.got) << what;
  }
}

TEST(FaultTable, NoMemoryIsAnAllocationThatFails) {
  Table t;
  t.fail({.op = Op::open, .nth = 1, .number = no_memory});
  EXPECT_THROW(t.check(Op::open, "a"), std::bad_alloc);
  EXPECT_NO_THROW(t.check(Op::open, "a"));
}

}  // namespace
}  // namespace mapscan::testing
