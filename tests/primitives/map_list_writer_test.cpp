// The map-list writer over a file held in memory, whose every call is
// logged and any of which may fail; and once over real files.
#include "primitives/map_list_writer.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "os/failure.h"
#include "support/failure_of.h"
#include "support/native_disk.h"
#include "support/temp_tree.h"

namespace mapscan::testing {
namespace {

// What the file holds and what was asked of it.
struct File {
  std::string bytes;
  std::optional<std::size_t> room;  // bytes it still takes; none: no end
  bool stays_full = true;           // else it has room again after failing
  bool readable = true;
  bool cut_fails = false;
  std::vector<std::string> calls;
  std::string log() const {
    std::string out;
    for (const std::string& c : calls) out += (out.empty() ? "" : "; ") + c;
    return out;
  }
};

class MemoryList final : public MapList {
 public:
  explicit MemoryList(File& f) : f_(f), size_(f.bytes.size()) {}
  std::uint64_t size() const override { return size_; }
  std::size_t read_at(std::uint64_t offset, std::span<char> into) override {
    f_.calls.push_back("read " + std::to_string(offset));
    if (!f_.readable) fail(err::access_refused);
    const std::string part = f_.bytes.substr(
        std::min<std::size_t>(offset, f_.bytes.size()), into.size());
    std::copy(part.begin(), part.end(), into.begin());
    return part.size();
  }
  void write_at(std::uint64_t offset, std::string_view bytes) override {
    f_.calls.push_back("write " + std::to_string(offset) + "+" +
                       std::to_string(bytes.size()));
    EXPECT_LE(offset, f_.bytes.size()) << "a gap";
    std::size_t n = bytes.size();
    if (f_.room) n = std::min(n, *f_.room);
    if (f_.bytes.size() < offset + n) f_.bytes.resize(offset + n);
    f_.bytes.replace(offset, n, bytes.substr(0, n));
    if (f_.room) *f_.room -= n;
    if (n < bytes.size()) {
      if (!f_.stays_full) f_.room.reset();
      fail(err::disk_full, n);
    }
  }
  void cut(std::uint64_t size) override {
    f_.calls.push_back("cut " + std::to_string(size));
    if (f_.cut_fails) fail(err::write_protected);
    f_.bytes.resize(size);
  }
  void close() override { f_.calls.push_back("close"); }
  bool unchanged() override { return true; }

 private:
  File& f_;
  std::uint64_t size_;
};

const std::string two_lines = "ab \"A\"\r\ncd \"C\"\r\n";

// The pieces of the scan's writes: name and space and quote, title and
// quote, line end.
std::vector<std::string> pieces_of(const std::string& lines) {
  std::vector<std::string> out;
  for (std::size_t at = 0; at < lines.size();) {
    const std::size_t q = lines.find('"', at) + 1;
    const std::size_t e = lines.find("\r\n", q);
    out.push_back(lines.substr(at, q - at));
    if (e == std::string::npos) {  // no line end: the rest in one
      out.push_back(lines.substr(q));
      break;
    }
    out.push_back(lines.substr(q, e - q));
    out.push_back("\r\n");
    at = e + 2;
  }
  return out;
}

// Unchanged bytes are never written, nor a cut asked that changes nothing;
// the first differing byte cuts the old list there.
TEST(MapListWriter, WritesOnlyWhatChangedAndCutsOnlyWhatIsLonger) {
  struct Case {
    const char* what;
    std::string old;
    WriteMode mode;
    std::string written;  // in the scan's pieces
    std::function<void(File&)> set_up;
    std::string calls;
    std::string after;  // the file once closed
  } cases[] = {
      {"the same bytes", two_lines, WriteMode::output, two_lines, nullptr,
       "read 0; close", two_lines},
      {"shorter", two_lines, WriteMode::output, "ab \"A\"\r\n", nullptr,
       "read 0; cut 8; close", "ab \"A\"\r\n"},
      {"longer", "ab \"A\"\r\n", WriteMode::output, two_lines, nullptr,
       "read 0; write 8+4; write 12+2; write 14+2; close", two_lines},
      {"differing at the first byte", two_lines, WriteMode::output,
       "xb \"A\"\r\ncd \"C\"\r\n", nullptr,
       "read 0; cut 0; write 0+4; write 4+2; write 6+2; write 8+4; "
       "write 12+2; write 14+2; close",
       "xb \"A\"\r\ncd \"C\"\r\n"},
      {"differing in the middle", two_lines, WriteMode::output,
       "ab \"A\"\r\ncd \"X\"\r\n", nullptr,
       "read 0; cut 12; write 12+2; write 14+2; close",
       "ab \"A\"\r\ncd \"X\"\r\n"},
      {"differing at the last byte", two_lines, WriteMode::output,
       "ab \"A\"\r\ncd \"C\"\r\r", nullptr, "read 0; cut 15; write 15+1; close",
       "ab \"A\"\r\ncd \"C\"\r\r"},
      {"nothing written", two_lines, WriteMode::output, "", nullptr,
       "read 0; cut 0; close", ""},
      {"none before", "", WriteMode::output, "ab \"A\"\r\n", nullptr,
       "write 0+4; write 4+2; write 6+2; close", "ab \"A\"\r\n"},
      {"append, never compared", "ab \"A\"\r\n", WriteMode::append,
       "ab \"A\"\r\n", nullptr, "write 8+4; write 12+2; write 14+2; close",
       "ab \"A\"\r\nab \"A\"\r\n"},
      {"not readable: emptied at once", two_lines, WriteMode::output, two_lines,
       [](File& f) { f.readable = false; },
       "read 0; cut 0; write 0+4; write 4+2; write 6+2; write 8+4; "
       "write 12+2; write 14+2; close",
       two_lines},
      {"over 1 MB: emptied at once, unread", std::string((1 << 20) + 1, 'x'),
       WriteMode::output, "ab \"A\"\r\n", nullptr,
       "cut 0; write 0+4; write 4+2; write 6+2; close", "ab \"A\"\r\n"},
      {"1 MB: kept", std::string(1 << 20, 'x'), WriteMode::output, "", nullptr,
       "read 0; cut 0; close", ""},
  };
  for (const Case& c : cases) {
    File f;
    f.bytes = c.old;
    if (c.set_up) c.set_up(f);
    MapListWriter w(std::make_unique<MemoryList>(f), c.mode);
    std::string so_far = c.mode == WriteMode::append ? c.old : "";
    for (const std::string& p : pieces_of(c.written)) {
      w.write(p);
      so_far += p;
      // Read meanwhile: the old list, or a beginning of the new one.
      EXPECT_TRUE(f.bytes == c.old || f.bytes == so_far) << c.what;
    }
    EXPECT_EQ(w.position(), so_far.size()) << c.what;
    w.close();
    EXPECT_EQ(f.log(), c.calls) << c.what;
    EXPECT_EQ(f.bytes, c.after) << c.what;
  }
}

// What fails at open, inside a write and at close, and what is left.
TEST(MapListWriter, FailuresAreThoseOfTheCallsThatMeetThem) {
  {  // emptying at open
    File f;
    f.bytes = two_lines;
    f.readable = false;
    f.cut_fails = true;
    EXPECT_EQ(failure_of([&] {
                MapListWriter w(std::make_unique<MemoryList>(f),
                                WriteMode::output);
              }),
              err::write_protected);
    EXPECT_EQ(f.log(), "read 0; cut 0");
  }
  {  // the cut where the bytes first differ: the same ones count
    File f;
    f.bytes = two_lines;
    f.cut_fails = true;
    MapListWriter w(std::make_unique<MemoryList>(f), WriteMode::output);
    w.write("ab \"");
    Failure e{};
    try {
      w.write("AX\"");
    } catch (const Failure& x) {
      e = x;
    }
    EXPECT_EQ(e.number, err::write_protected);
    EXPECT_EQ(e.done, 1U);
    EXPECT_EQ(w.position(), 5U);
    // Closing cuts again, fails again, and the file is closed all the same.
    EXPECT_EQ(failure_of([&] { w.close(); }), err::write_protected);
    EXPECT_EQ(f.log(), "read 0; cut 5; cut 5; close");
    EXPECT_EQ(f.bytes, two_lines);
  }
  {  // a full disk inside a write: what fitted stays and counts
    File f;
    f.room = 6;
    MapListWriter w(std::make_unique<MemoryList>(f), WriteMode::output);
    w.write("ab \"");
    Failure e{};
    try {
      w.write("A\"");
      w.write("\r\n");
    } catch (const Failure& x) {
      e = x;
    }
    EXPECT_EQ(e.number, err::disk_full);
    EXPECT_EQ(e.done, 0U);
    EXPECT_EQ(w.position(), 6U);
    w.close();
    EXPECT_EQ(f.bytes, "ab \"A\"");
  }
}

// Bytes written ahead, several lines of them, then counted by the writes of
// their pieces: the file, the position and every failure are those of a
// write per piece, wherever a full disk stops the one write (inside `now`,
// inside `later`, at a boundary of pieces; a disk that stays full or has
// room again), over an old list the same, one
// that differs, or none; only calls are saved. Pieces never counted are cut.
TEST(MapListWriter, BytesWrittenAheadCountAsAWritePerPiece) {
  const std::string lines = "ab \"A\"\r\ncd \"C\"\r\nef \"E\"\r\n";
  const std::vector<std::string> pieces = pieces_of(lines);
  struct Outcome {
    std::string bytes;
    std::uint64_t position = 0;
    std::string failures;  // per piece: its number and done, or "-"
    bool operator==(const Outcome&) const = default;
  };
  auto run = [&](const std::string& old, std::size_t room, bool stays_full,
                 std::size_t joined, std::size_t counted) {
    File f;
    f.bytes = old;
    f.room = room;
    f.stays_full = stays_full;
    MapListWriter w(std::make_unique<MemoryList>(f), WriteMode::output);
    Outcome o;
    for (std::size_t i = 0; i < pieces.size(); ++i) {
      if (i == counted) break;
      try {
        if (i == 0 && joined > 1) {
          std::string later;
          for (std::size_t k = 1; k < joined; ++k) later += pieces[k];
          w.write_ahead(pieces[0], later);
        } else {
          w.write(pieces[i]);
        }
        o.failures += "- ";
      } catch (const Failure& e) {
        o.failures += std::to_string(e.number) + " ";
        break;  // as the scan's policy closes the file
      }
    }
    o.position = w.position();
    w.close();
    o.bytes = f.bytes;
    return o;
  };
  const std::string differs = "ab \"A\"\r\ncd \"X\"\r\nef \"E\"\r\n";
  for (const std::string& old : {std::string(), lines, differs})
    for (std::size_t joined : {std::size_t{3}, pieces.size()})  // 1, 3 lines
      for (std::size_t counted :
           {pieces.size(), std::size_t{2}, std::size_t{1}})
        for (std::size_t room = 0; room <= lines.size() + 1; ++room)
          for (bool stays_full : {true, false}) {
            SCOPED_TRACE("old " + std::to_string(old.size()) + ", joined " +
                         std::to_string(joined) + ", counted " +
                         std::to_string(counted) + ", room " +
                         std::to_string(room) +
                         (stays_full ? "" : ", room again"));
            EXPECT_EQ(run(old, room, stays_full, joined, counted),
                      run(old, room, stays_full, 1, counted));
          }
}

TEST(MapListWriter, ALineWrittenAheadIsOneWrite) {
  File f;
  MapListWriter w(std::make_unique<MemoryList>(f), WriteMode::output);
  w.write_ahead("ab \"", "A\"\r\ncd \"C\"\r\n");
  for (const char* p : {"A\"", "\r\n", "cd \"", "C\"", "\r\n"}) w.write(p);
  w.write_ahead("ef \"", "E\"\r\n");
  w.write("E\"");  // its line end never counted: cut
  w.close();
  EXPECT_EQ(f.log(), "write 0+16; write 16+8; cut 22; close");
  EXPECT_EQ(f.bytes, "ab \"A\"\r\ncd \"C\"\r\nef \"E\"");
}

// Real files, on every system: a list written again the same is not
// touched, its time stays; one that changed is written where it changed.
TEST(MapListWriter, OnDiskAListWrittenAgainTheSameIsLeftAlone) {
  struct Case {
    std::string old, now;
  } cases[] = {
      {two_lines, two_lines},
      {two_lines, "ab \"A\"\r\n"},
      {"ab \"A\"\r\n", two_lines},
      {two_lines, "ab \"A\"\r\nxy \"X\"\r\n"},
      {"", two_lines},
  };
  for (const Case& c : cases) {
    TempTree tree;
    tree.file("maps.lst", c.old);
    // Long ago, so that a write now could not leave the time as it was.
    const auto before =
        fs::last_write_time(tree.path("maps.lst")) - std::chrono::hours(50);
    fs::last_write_time(tree.path("maps.lst"), before);
    InDirectory in(tree.root());
    NativeDisk disk;
    MapListWriter w(disk.open_map_list("maps.lst"), WriteMode::output);
    std::string so_far;
    for (const std::string& p : pieces_of(c.now)) {
      w.write(p);
      so_far += p;
      const std::string seen = tree.read("maps.lst");
      EXPECT_TRUE(seen == c.old || seen == so_far) << c.old << " | " << so_far;
    }
    w.close();
    EXPECT_EQ(tree.read("maps.lst"), c.now);
    if (c.now == c.old) {
      EXPECT_EQ(fs::last_write_time(tree.path("maps.lst")), before) << c.old;
    }
  }
}

}  // namespace
}  // namespace mapscan::testing
