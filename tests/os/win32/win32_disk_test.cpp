// The Windows disk: the DOS form of paths, attributes, wide names.
#include "os/win32/win32_disk.h"

#include <gtest/gtest.h>
#include <windows.h>

#include "primitives/working_directory.h"
#include "support/archive.h"
#include "support/failure_of.h"
#include "support/harness.h"

namespace mapscan::testing {
namespace {

// The tree's root, made current before the disk is used, is the baseline: later paths are checked
// as that string plus the names entered.
TEST(Win32Disk, CurrentDirectoryHasTheDosForm) {
  TempTree tree;
  tree.dir("GAMES/MAPS");
  InDirectory in(tree.root());
  Win32Disk disk;
  WorkingDirectory p(disk);
  std::string start = disk.current_directory();
  // Fatal, since the checks below index the string and take two characters from position 1.
  ASSERT_GE(start.size(), 3u);
  EXPECT_TRUE(start[0] >= 'A' && start[0] <= 'Z') << start;
  EXPECT_EQ(start.substr(1, 2), ":\\");
  EXPECT_NE(start.back(), '\\');
  p.change_directory("GAMES");
  p.change_directory("MAPS");
  EXPECT_EQ(disk.current_directory(), start + "\\GAMES\\MAPS");
  p.change_directory("..");
  // Going up tells which directory was left, here MAPS on the way back to GAMES.
  EXPECT_EQ(p.left(), "MAPS");
  p.change_directory("..");
  EXPECT_EQ(p.depth(), 0U);
  EXPECT_EQ(disk.current_directory(), start);
  // At depth 0 going up is refused, although the temporary root has a parent on the disk.
  EXPECT_EQ(failure_of([&] { p.change_directory(".."); }), err::path_not_found);
  for (const char* bad : {"", "missing", "C:", "A*", "a\\b"})
    EXPECT_EQ(failure_of([&] { p.change_directory(bad); }), err::path_not_found)
        << bad;
}

TEST(Win32Disk, HiddenAndSystemAttributesDecideTheListings) {
  TempTree tree;
  tree.dir("VISIBLE");
  tree.dir("SECRET");
  tree.file("PAK0.PAK", worldspawn("a", "A"));
  tree.file("PAK1.PAK", worldspawn("b", "B"));
  ::SetFileAttributesW(tree.path("SECRET").wstring().c_str(),
                       FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_HIDDEN);
  ::SetFileAttributesW(tree.path("PAK1.PAK").wstring().c_str(),
                       FILE_ATTRIBUTE_HIDDEN | FILE_ATTRIBUTE_SYSTEM);
  InDirectory in(tree.root());
  Win32Disk disk;
  WorkingDirectory p(disk);
  // The second argument decides what is listed: with 16 the hidden SECRET is left out, with 39 the
  // hidden system file PAK1.PAK is found too. An empty name ends a listing.
  EXPECT_EQ(p.list_first("*", 16), "VISIBLE");
  EXPECT_EQ(p.list_next(), "");
  EXPECT_EQ(p.list_first("PAK*.PAK", 39), "PAK0.PAK");
  EXPECT_EQ(p.list_next(), "PAK1.PAK");
}

TEST(Win32Disk, AnyNameWorksAndTheRunWritesItsMapLists) {
  TempTree tree;
  // Split in two because a hex escape takes every hex digit after it: unsplit, the d and e of "de"
  // would join \xb6.
  const std::string name =
      "\xc3\x9cnic\xc3\xb6"
      "de Maps";  // Ünicöde Maps
  tree.file(name + "/PAK0.PAK", worldspawn("lv11", "Ember"));
  RunResult r = run_in(tree.root());
  EXPECT_EQ(r.status, 0) << r.console;
  EXPECT_EQ(tree.read(name + "/maps.lst"), "lv11 \"Ember\"\r\n");
  EXPECT_EQ(tree.read("maps.lst"), "");
}

TEST(Win32Disk, PathsLongerThanMaxPathWork) {
  TempTree tree;
  // This prefix lifts the MAX_PATH limit for the wide calls made here.
  std::wstring path = L"\\\\?\\" + tree.root().wstring();
  const std::wstring name(100, L'd');
  // MAX_PATH is 260, so 2 + 4 = 6 levels, each adding 101 characters with its separator: 606
  // beyond the root.
  const int levels = MAX_PATH / 100 + 4;
  for (int i = 0; i < levels; ++i) {
    path += L"\\" + name;
    ASSERT_TRUE(::CreateDirectoryW(path.c_str(), nullptr)) << i;
  }
  RunResult r = run_in(tree.root());
  EXPECT_EQ(r.status, 0) << r.console;
  EXPECT_NE(::GetFileAttributesW((path + L"\\maps.lst").c_str()),
            INVALID_FILE_ATTRIBUTES);
  // Deepest first, as only an empty directory can be removed; each pass deletes the list, then the
  // directory, then cuts one name and its separator off the path.
  for (int i = 0; i < levels; ++i) {  // the tree's own removal cannot
    ::DeleteFileW((path + L"\\maps.lst").c_str());
    ::RemoveDirectoryW(path.c_str());
    path.resize(path.size() - name.size() - 1);
  }
}

TEST(Win32Disk, MapListThatIsADirectoryIsRefused) {
  TempTree tree;
  // Takes the very name under which the list for PAK0.PAK would be written.
  tree.dir("maps.lst");
  tree.file("PAK0.PAK", worldspawn("lv11", "Ember"));
  RunResult r = run_in(tree.root());
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.console.find("fehler"), std::string::npos);
}

}  // namespace
}  // namespace mapscan::testing
