/*
 * Checks the DOS rules for names through tables of examples: name_matches tells whether a name
 * fits a wildcard pattern, and listed_before gives the order names are sorted in.
 */
#include "primitives/dos_names.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

namespace mapscan {
namespace {

TEST(NameMatches, FollowsTheDosRulesOnLongNames) {
  // A bare * takes only names without an extension, and a leading dot starts none, so .profile
  // fits. A ? may stand for nothing before the dot: PAK?.PAK takes PAK.PAK but not PAK12.PAK.
  struct Case {
    text_view pattern, name;
    bool match;
  } cases[] = {
      {"*", "README", true},
      {"*", "MAPS", true},
      {"*", "SAVE.OLD", false},
      {"*", "maps.lst", false},
      {"*", ".profile", true},
      {"*", "a.b.c", false},
      {"*.*", "a.b", true},
      {"*.*", "a", true},
      {"PAK*.PAK", "PAK0.PAK", true},
      {"PAK*.PAK", "pak0.pak", true},
      {"PAK*.PAK", "Pak.pak", true},
      {"PAK*.PAK", "PAK12.PAK", true},
      {"PAK*.PAK", "PAKFILE.PAK", true},
      {"PAK*.PAK", "PAK0.PAK.OLD", false},
      {"PAK*.PAK", "XPAK0.PAK", false},
      {"PAK*.PAK", "PAK0.PK", false},
      {"PAK*.PAK", "PAK0", false},
      {"PAK?.PAK", "PAK.PAK", true},
      {"PAK?.PAK", "PAK1.PAK", true},
      {"PAK?.PAK", "PAK12.PAK", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(name_matches(c.pattern, c.name), c.match)
        << c.pattern << " vs " << c.name;
}

TEST(ListedBefore, IgnoresCaseAndComparesNumbersByValue) {
  std::vector<std::string> names = {"PAK10.PAK", "pak2.pak", "PAK1.PAK",
                                    "b",         "A",        "a",
                                    "PAK.PAK",   "pak02.pak"};
  // std::sort is not stable, so listed_before itself must order near-equal names: A before a, and
  // pak02.pak before pak2.pak, though the input has pak2.pak first.
  std::sort(names.begin(), names.end(),
            [](const std::string& x, const std::string& y) {
              return listed_before(x, y);
            });
  std::vector<std::string> want = {"A",        "a",        "b",
                                   "PAK.PAK",  "PAK1.PAK", "pak02.pak",
                                   "pak2.pak", "PAK10.PAK"};
  EXPECT_EQ(names, want);
}

}  // namespace
}  // namespace mapscan
