/*
 * Checks the lines the map search gives for archives built in memory. Every test assembles its
 * bytes from filler and entity text, passes them to scan_bytes and compares the result, order
 * included, with lines of the form name "title". A nextmap key gives the name; the title comes
 * from its own entity if that is a worldspawn, otherwise from the last worldspawn before it, and
 * is empty if there is none. The later tests put entries across read edges and at the archive's
 * very end, where the result must not depend on how the bytes were cut into reads.
 */
#include "search/entity_scanner.h"

#include <gtest/gtest.h>

#include "primitives/text.h"
#include "support/archive.h"
#include "support/extraction_check.h"
#include "support/scan_bytes.h"

namespace mapscan::testing {
namespace {

using Lines = std::vector<std::string>;

TEST(EntityScanner, ShortArchiveGivesItsEntries) {
  std::string a = filler(100) + worldspawn("lv12", "The Reed") + filler(50);
  EXPECT_EQ(scan_bytes(a), Lines{"lv12 \"The Reed\""});
}

// The whole archive is shorter than one read of 32,000 bytes, so the three entries complete
// together and must still come out in archive order.
TEST(EntityScanner, SeveralMapsInOneReadEachGiveTheirOwnLine) {
  std::string a = filler(10) + worldspawn("lv12", "One") + filler(300) +
                  worldspawn("lv13", "Two") + filler(20) +
                  worldspawn("lv14", "Three");
  EXPECT_EQ(scan_bytes(a),
            (Lines{"lv12 \"One\"", "lv13 \"Two\"", "lv14 \"Three\""}));
}

// A message in a trigger never becomes a title, whether it stands before or after the worldspawn;
// a worldspawn without a message gives an empty title, not a neighbour's.
TEST(EntityScanner, TitleComesOnlyFromTheWorldspawnEntity) {
  struct Case {
    const char* what;
    std::string archive;
    Lines lines;
  } cases[] = {
      {"keys after nextmap, classname last",
       worldspawn("m1", "Late", /*classname_first=*/false),
       {"m1 \"Late\""}},
      {"no message", worldspawn("m1", ""), {"m1 \"\""}},
      {"trigger message before",
       entity("switch_plate", "Sealed!") + worldspawn("m1", ""),
       {"m1 \"\""}},
      {"trigger message after",
       worldspawn("m1", "") + entity("switch_plate", "Sealed!"),
       {"m1 \"\""}},
      {"nextmap in a trigger takes the last worldspawn before",
       worldspawn("", "World") +
           "{\n\"classname\" \"trigger\"\n\"message\" \"x\"\n\"nextmap\" "
           "\"m2\"\n}\n",
       {"m2 \"World\""}},
      {"nextmap outside any entity, no worldspawn before",
       filler(20) + "\"nextmap\" \"m3\"\n",
       {"m3 \"\""}},
      {"a key named _message matches too",
       "{\n\"classname\" \"worldspawn\"\n\"_message\" \"Under\"\n\"nextmap\" "
       "\"m4\"\n}\n",
       {"m4 \"Under\""}},
      {"first message of the entity",
       "{\n\"classname\" \"worldspawn\"\n\"message\" \"A\"\n\"message\" "
       "\"B\"\n\"nextmap\" \"m5\"\n}\n",
       {"m5 \"A\""}},
  };
  for (const Case& c : cases)
    EXPECT_EQ(scan_bytes(c.archive), c.lines) << c.what;
}

// A key belongs to the entity of the nearest brace before it only within
// entity_reach bytes of that brace, however many keys came between: keys
// in a row, each near the one before, must not carry a brace on past its
// reach, nor past a closing brace between them.
TEST(EntityScanner, KeysInARowBelongToTheirBraceOnlyWithinItsReach) {
  // Gives no line of its own, but leaves "Old" as the title for a later key whose entity is not
  // known to be a worldspawn.
  const std::string before = worldspawn("", "Old");
  const std::string key_a = "\"nextmap\" \"ka\"\n";
  // Has no brace of its own, so "New" counts only if these keys still belong to the brace before
  // them. In the first case they start 2 + 15 + 3000 + 15 + 900 = 3932 bytes after that brace, in
  // the second 4132; the reach lies between. The second nextmap key, at 3017, is within it both
  // times.
  const std::string world_new =
      "\"classname\" \"worldspawn\"\n\"message\" \"New\"\n";
  struct Case {
    const char* what;
    std::string archive;
    Lines lines;
  } cases[] = {
      {"the worldspawn keys within reach: the entity is a worldspawn",
       before + "{\n" + key_a + filler(3000) + key_a + filler(900) + world_new +
           "}\n",
       {"ka \"New\"", "ka \"New\""}},
      {"the worldspawn keys past the reach, keys just before them within",
       before + "{\n" + key_a + filler(3000) + key_a + filler(1100) +
           world_new + "}\n",
       {"ka \"Old\"", "ka \"Old\""}},
      {"a closing brace between two keys near each other",
       before + "{\n" + key_a + filler(100) + "}\n" + filler(100) + world_new +
           key_a,
       {"ka \"Old\"", "ka \"Old\""}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(scan_bytes(c.archive), c.lines) << c.what;
    EXPECT_EQ(check_extraction(c.archive, 3), "") << c.what;
  }
}

TEST(EntityScanner, ValuesAreCutAtFortyBytesOrTheFirstQuote) {
  std::string long_name(45, 'n');
  std::string a = worldspawn(long_name, std::string(50, 't'));
  EXPECT_EQ(scan_bytes(a),
            Lines{std::string(40, 'n') + " \"" + std::string(40, 't') + "\""});
  // No quote within 40 bytes: the 40 bytes as they stand.
  std::string b =
      "{\n\"classname\" \"worldspawn\"\n\"nextmap\" \"m1\n}\n" + filler(60);
  std::vector<std::string> lines = scan_bytes(b);
  // Stops the test here if there is no line, since the checks below index the first one.
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].substr(0, 5), "m1\n}\n");
  // The value is the 5 bytes up to the brace's newline and 35 of filler; the other 3 are the space
  // and the two quotes of an empty title.
  EXPECT_EQ(lines[0].size(), 40u + 3u);
}

TEST(EntityScanner, ReadBoundariesNeverLoseOrDoubleAnEntry) {
  std::string a = filler(31990);
  // Starts 10 bytes before the edge, so the first read ends inside the entity.
  a += worldspawn("m1", "Across");                 // crosses 32,000
  a = place(a, 63980, worldspawn("m2", "Again"));  // crosses 64,000
  a += filler(5000) + worldspawn("m3", "Tail");
  Lines want = {"m1 \"Across\"", "m2 \"Again\"", "m3 \"Tail\""};
  EXPECT_EQ(scan_bytes(a), want);
  // Every split of a small archive into reads gives the same lines.
  std::string small = filler(7) + entity("trigger", "no") +
                      worldspawn("m1", "T1", false) + filler(3) +
                      worldspawn("m2", "T2") + "\"nextmap\" \"m3\"";
  Lines all = scan_bytes(small);
  // Pins the lines by hand first, so that the loop below compares with a known result. The bare
  // last key has no entity and takes "T2".
  ASSERT_EQ(all, (Lines{"m1 \"T1\"", "m2 \"T2\"", "m3 \"T2\""}));
  // Size 1 puts an edge between every two bytes; the last two sizes are one the archive fills
  // exactly and one it falls a byte short of.
  for (std::size_t size = 1; size <= small.size() + 1; ++size)
    EXPECT_EQ(scan_bytes(small, {size}), all) << "reads of " << size;
}

// The last read is full, so its length does not show that the archive ends there, yet the entry
// that closes on its final byte must come out.
TEST(EntityScanner, ArchiveOfExactMultipleOfTheReadSize) {
  std::string a = place(filler(64000), 1000, worldspawn("m1", "First"));
  std::string last = worldspawn("m2", "Last");
  last.pop_back();  // ends in its closing brace, the archive's last byte
  a = place(a, 64000 - last.size(), last);
  // Were the placed entity to lengthen the archive, its last read would be a short one and the
  // case would go untested.
  ASSERT_EQ(a.size(), 64000u);
  EXPECT_EQ(scan_bytes(a), (Lines{"m1 \"First\"", "m2 \"Last\""}));
}

}  // namespace
}  // namespace mapscan::testing
