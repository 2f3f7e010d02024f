// The file table on real files.
#include "primitives/file_table.h"

#include <gtest/gtest.h>
#ifndef _WIN32
#include <sys/stat.h>
#endif

#include <functional>
#include <span>
#include <string>
#include <vector>

#include "support/failure_of.h"
#include "support/faulty_disk.h"
#include "support/memory_disk.h"
#include "support/native_disk.h"
#include "support/temp_tree.h"

namespace mapscan::testing {
namespace {

// The order of the members matters: each is built from the ones above it, and destruction runs in
// reverse, so the file table goes before the disk it was given and before the tree.
class FileTableTest : public ::testing::Test {
 protected:
  TempTree tree;
  InDirectory in{tree.root()};
  NativeDisk disk;
  FileTable files{disk};
};

TEST_F(FileTableTest, NumbersAndModesAreChecked) {
  tree.file("PAK0.PAK", "abc");
  char buf[4];
  EXPECT_EQ(failure_of([&] { files.read_chunk(1, buf); }), err::file_not_open);
  EXPECT_EQ(failure_of([&] { files.at_end(1); }), err::file_not_open);
  EXPECT_EQ(failure_of([&] { files.write(2, "x"); }), err::file_not_open);
  // An empty name and names with wildcards are refused in reading and output modes alike. The
  // refusals leave number 1 free, or the real open below would fail.
  EXPECT_EQ(failure_of([&] { files.open(1, "", FileMode::chunk_reading); }),
            err::bad_file_name);
  EXPECT_EQ(failure_of([&] { files.open(1, "P*", FileMode::chunk_reading); }),
            err::bad_file_name);
  EXPECT_EQ(failure_of([&] { files.open(1, "P?", FileMode::output); }),
            err::bad_file_name);
  files.open(1, "PAK0.PAK", FileMode::chunk_reading);
  files.open(2, "maps.lst", FileMode::output);
  // A number in use is refused even for the same file and mode, and the open file keeps its mode,
  // as the next check shows.
  EXPECT_EQ(
      failure_of([&] { files.open(1, "PAK0.PAK", FileMode::chunk_reading); }),
      err::file_already_open);
  EXPECT_EQ(failure_of([&] { files.write(1, "x"); }), err::wrong_file_mode);
  EXPECT_EQ(failure_of([&] { files.at_end(2); }), err::wrong_file_mode);
  EXPECT_EQ(failure_of([&] { files.read_chunk(2, buf); }),
            err::wrong_file_mode);
  files.close(3);  // not open: nothing
  files.close_all();
  EXPECT_FALSE(files.is_open(1));
  EXPECT_FALSE(files.is_open(2));
  // The refused write to number 1 must not have reached the archive.
  EXPECT_EQ(tree.read("PAK0.PAK"), "abc");
}

TEST_F(FileTableTest, ChunksOfAnExactMultipleEndWithAnEmptyRead) {
  tree.file("PAK0.PAK", std::string(64000, 'x'));
  files.open(1, "PAK0.PAK", FileMode::chunk_reading);
  std::vector<char> buf(32000);
  EXPECT_FALSE(files.at_end(1));
  EXPECT_EQ(files.read_chunk(1, buf), 32000u);
  EXPECT_FALSE(files.at_end(1));
  EXPECT_EQ(files.read_chunk(1, buf), 32000u);
  // All 64000 bytes are read by now, yet two full chunks do not raise the end flag. Only the third
  // read, which gets 0 bytes, does.
  EXPECT_FALSE(files.at_end(1));
  EXPECT_EQ(files.read_chunk(1, buf), 0u);
  EXPECT_TRUE(files.at_end(1));
}

// Chunks handed out of one larger read give the bytes, counts and end
// flags that one read per chunk gives, also when the read fails partway.
TEST(FileTableReadAhead, GivesWhatOneReadPerChunkGives) {
  std::string bytes(100000, '\0');
  // 7 is odd, so i * 7 modulo 256 runs through all byte values. Zero bytes, line ends and 0x1a are
  // among them and must come through as plain data.
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = char(i * 7);
  struct Case {
    const char* what;
    std::size_t size;
    long fail_after;  // the byte a read fails at; -1: none
  } cases[] = {
      {"short last chunk", 100000, -1},
      {"an exact multiple", 96000, -1},
      {"failure inside a chunk", 100000, 50000},
      {"failure at a chunk's start", 100000, 64000},
  };
  // With chunks of 32000, byte 50000 lies inside the second chunk (32000 to 63999), and byte 64000
  // is the first of the third.
  for (const Case& c : cases) {
    auto run = [&](std::size_t ahead) {
      MemoryTree tree;
      tree.file("PAK0.PAK", bytes.substr(0, c.size));
      MemoryDisk real(tree);
      FaultyDisk disk(real);
      // The same byte fails: in the one large read, or in the read of the
      // chunk that holds it.
      if (c.fail_after >= 0)
        disk.fail_read("PAK0.PAK", static_cast<std::uint64_t>(c.fail_after),
                       err::device_io);
      FileTable files(disk);
      files.open(1, "PAK0.PAK", FileMode::chunk_reading);
      std::vector<char> block(4 * 32000);
      std::string seen, trail;
      for (std::size_t at = 0;;) {
        // The block holds four chunks. A chunk starting after 96000 would run past its end, so
        // filling starts again at the front.
        if (at + 32000 > block.size()) at = 0;
        std::span<char> into(block.data() + at, 32000);
        // The space behind the current chunk that may be filled early: 96000 bytes at the first
        // chunk, 64000 at the second, 0 at the fourth. The parameter ahead is only a switch; with
        // 0, no chunk gets extra space.
        std::size_t room = ahead ? block.size() - at - 32000 : 0;
        int failure = failure_of([&] {
          std::size_t got = files.read_chunk(1, into, room);
          seen.append(into.data(), got);
          trail += std::to_string(got) + (files.at_end(1) ? "e " : " ");
          // The next chunk is asked for right behind the bytes just returned, which is where the
          // room offered above begins.
          at += got;
        });
        if (failure) trail += "fail " + std::to_string(failure);
        if (failure || files.at_end(1)) break;
      }
      // A failed run has read only part of the file, so its bytes are compared with a beginning of
      // equal length. Counts, end flags and the failure number are in the trail.
      return trail + " " +
             std::to_string(seen == bytes.substr(0, seen.size())) + " " +
             std::to_string(seen.size());
    };
    EXPECT_EQ(run(/*ahead=*/1), run(0)) << c.what;
  }
}

TEST_F(FileTableTest, EmptyArchiveEndsAtItsFirstRead) {
  tree.file("PAK0.PAK", "");
  files.open(1, "PAK0.PAK", FileMode::chunk_reading);
  std::vector<char> buf(32000);
  // The flag comes from reading, not from the size: even a file of 0 bytes is not at its end until
  // a read has found nothing.
  EXPECT_FALSE(files.at_end(1));
  EXPECT_EQ(files.read_chunk(1, buf), 0u);
  EXPECT_TRUE(files.at_end(1));
}

TEST_F(FileTableTest, ChunkReadingNeverCreatesAndReadsReadOnlyFiles) {
  EXPECT_EQ(
      failure_of([&] { files.open(1, "PAK0.PAK", FileMode::chunk_reading); }),
      76);
  EXPECT_FALSE(tree.exists("PAK0.PAK"));
  fs::path p = tree.file("PAK1.PAK", "data");
  // Without write permission, an open that also asked for writing would normally be refused.
  fs::permissions(p, fs::perms::owner_read);
  files.open(1, "PAK1.PAK", FileMode::chunk_reading);
  std::vector<char> buf(8);
  EXPECT_EQ(files.read_chunk(1, buf), 4u);
}

TEST_F(FileTableTest, OutputEmptiesAndAppendWritesAtTheEnd) {
  tree.file("maps.lst", "old contents\x1a tail");
  files.open(2, "maps.lst", FileMode::output);
  files.write(2, "a \"");
  files.close(2);
  // The three bytes written are the whole file; nothing of the longer old text is left behind
  // them.
  EXPECT_EQ(tree.read("maps.lst"), "a \"");
  // An end marker copied from an archive is text like any other: append
  // never writes over what is there.
  tree.file("maps.lst", "x \"t\x1a\"\r\n");
  files.open(2, "maps.lst", FileMode::append);
  files.write(2, "y \"\"\r\n");
  files.close(2);
  EXPECT_EQ(tree.read("maps.lst"), "x \"t\x1a\"\r\ny \"\"\r\n");
  // Append creates a missing file, even when nothing is written to it.
  files.open(2, "new.lst", FileMode::append);
  files.close(2);
  EXPECT_TRUE(tree.exists("new.lst"));
}

// A list still the old one at an archive's end is held, uncut, for the
// append that follows; whatever else comes first cuts it where it ends.
TEST_F(FileTableTest, AListStillTheSameIsHeldForTheNextAppendOnly) {
  // Two lines of 8 bytes each. Every case first writes the first line again, so the new list ends
  // at byte 8 while the old one goes on to 16.
  const std::string old = "ab \"A\"\r\ncd \"C\"\r\n";
  struct Case {
    const char* what;
    std::function<void(FileTable&)> then;
    std::string list;
  } cases[] = {
      {"appended the same",
       [](FileTable& f) {
         // The append goes on at byte 8, where the new list ended, not at byte 16 of the uncut
         // file. Otherwise the second line would stand there twice.
         f.open(2, "maps.lst", FileMode::append);
         f.write(2, "cd \"C\"\r\n");
         f.close(2);
       },
       old},
      {"appended otherwise",
       [](FileTable& f) {
         f.open(2, "maps.lst", FileMode::append);
         // The lines agree up to byte 12, where D meets the old C; from there on the new text must
         // replace the old.
         f.write(2, "cd \"D\"\r\n");
         f.close(2);
       },
       "ab \"A\"\r\ncd \"D\"\r\n"},
      {"closed by number", [](FileTable& f) { f.close(2); }, "ab \"A\"\r\n"},
      {"all closed", [](FileTable& f) { f.close_all(); }, "ab \"A\"\r\n"},
      {"another archive's end",
       [](FileTable& f) {
         // A second call does not prolong the hold: after it and the close, the list is down to
         // its first 8 bytes.
         f.close_all_holding();
         f.close(2);
       },
       "ab \"A\"\r\n"},
      {"opened for output",
       [](FileTable& f) {
         f.open(2, "maps.lst", FileMode::output);
         f.close(2);
       },
       ""},
      {"another name appended",
       [](FileTable& f) {
         // Number 2 is the same but the name is not, so the held list must be cut rather than
         // continued.
         f.open(2, "other.lst", FileMode::append);
         f.close(2);
       },
       "ab \"A\"\r\n"},
  };
  for (const Case& c : cases) {
    // The cases share one file table, so each must leave number 2 closed for the open that starts
    // the next.
    tree.file("maps.lst", old);
    // Set back by 50 hours, so that a write during the test shows as a changed time.
    const auto before =
        fs::last_write_time(tree.path("maps.lst")) - std::chrono::hours(50);
    fs::last_write_time(tree.path("maps.lst"), before);
    files.open(2, "maps.lst", FileMode::output);
    files.write(2, "ab \"A\"\r\n");
    files.close_all_holding();
    // To callers a held list counts as closed, although its cut is still to come.
    EXPECT_FALSE(files.is_open(2)) << c.what;
    EXPECT_EQ(tree.read("maps.lst"), old) << c.what;  // held, uncut
    c.then(files);
    EXPECT_FALSE(files.is_open(2)) << c.what;
    EXPECT_EQ(tree.read("maps.lst"), c.list) << c.what;
    // Checked both ways: the old time survives only where the final list equals the old one, and
    // every other case must show a new time.
    EXPECT_EQ(fs::last_write_time(tree.path("maps.lst")) == before,
              c.list == old)
        << c.what;
  }
}

#ifndef _WIN32  // links and FIFOs as POSIX has them
TEST_F(FileTableTest, MapListIsNeverWrittenThroughALinkOrIntoANonFile) {
  tree.file("outside", "precious");
  fs::create_symlink(tree.path("outside"), tree.path("maps.lst"));
  EXPECT_EQ(failure_of([&] { files.open(2, "maps.lst", FileMode::output); }),
            75);
  EXPECT_EQ(failure_of([&] { files.open(2, "maps.lst", FileMode::append); }),
            75);
  // By its type a hard link is an ordinary file, but writing to it would change the bytes of
  // outside, so it has to be refused as well.
  fs::create_hard_link(tree.path("outside"), tree.path("hard.lst"));
  EXPECT_EQ(failure_of([&] { files.open(2, "hard.lst", FileMode::output); }),
            75);
  ASSERT_EQ(::mkfifo(tree.path("fifo.lst").c_str(), 0600), 0);
  EXPECT_NE(failure_of([&] { files.open(2, "fifo.lst", FileMode::output); }),
            0);
  EXPECT_EQ(tree.read("outside"), "precious");
  // None of the refused opens may leave the number taken.
  EXPECT_FALSE(files.is_open(2));
}

// On POSIX a plain open of a FIFO for reading waits until someone opens it for writing. Nobody
// does here, so an open that waited would never return.
TEST_F(FileTableTest, ArchiveThatIsAFifoIsRefusedWithoutHanging) {
  ASSERT_EQ(::mkfifo(tree.path("PAK0.PAK").c_str(), 0600), 0);
  EXPECT_EQ(
      failure_of([&] { files.open(1, "PAK0.PAK", FileMode::chunk_reading); }),
      75);
}

#endif

}  // namespace
}  // namespace mapscan::testing
