// Trees the program did not make: links, special files, odd names, closed
// directories, huge archives. Nothing outside the tree changes, nothing
// hangs, everything that can be scanned is.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "support/archive.h"
#include "support/command.h"

namespace mapscan::testing {
namespace {

// Runs the command on a tree holding one kind of oddity per test, then judges it by exit status,
// output and the maps.lst files left behind. The tree member is what gets scanned; outside stands
// for the rest of the disk, and links lead from one to the other. Googletest builds a new fixture
// for each test, so both trees start fresh.
class HostileTree : public ::testing::Test {
 protected:
  TempTree outside;
  TempTree tree;
};

TEST_F(HostileTree, MapListLinkedOutsideLeavesItsTargetAlone) {
  fs::path target = outside.file("precious.txt", "keep me\n");
  tree.file("PAK0.PAK", worldspawn("lv11", "Ember"));
  fs::create_symlink(target, tree.path("maps.lst"));
  Ran r = run_command(tree.root(), "");
  // Both ways of getting past the link would show below: writing through it changes precious.txt,
  // and putting a new file in its place loses the link.
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("fehler\n"), std::string::npos);
  EXPECT_EQ(r.err, "mapscan: maps.lst: is a symbolic link, not written\n");
  EXPECT_EQ(outside.read("precious.txt"), "keep me\n");
  EXPECT_TRUE(fs::is_symlink(tree.path("maps.lst")));
}

TEST_F(HostileTree, LinkedDirectoryOutsideIsNotEntered) {
  // A readable archive lies behind the link, so entering it would betray itself by a list in
  // outside or by this map's line in the output.
  outside.file("PAK0.PAK", worldspawn("out", "Outside"));
  fs::create_directory_symlink(outside.root(), tree.path("GAME"));
  Ran r = run_command(tree.root(), "");
  EXPECT_EQ(r.status, 0);
  EXPECT_FALSE(outside.exists("maps.lst"));
  EXPECT_EQ(r.out.find("out \""), std::string::npos);
}

TEST_F(HostileTree, FifoAndDevicesNamedLikeArchivesDoNotHang) {
  // Opening a FIFO for reading blocks until a writer comes, and none does here; /dev/zero never
  // reaches an end. The timeout turns either hang into a nonzero status.
  ASSERT_EQ(::mkfifo(tree.path("PAK0.PAK").c_str(), 0600), 0);
  fs::create_symlink("/dev/zero", tree.path("PAK1.PAK"));
  // A device node of our own where the system lets us make one.
  ::mknod(tree.path("PAK2.PAK").c_str(), S_IFCHR | 0600, makedev(1, 5));
  tree.file("PAK3.PAK", worldspawn("real", "Real"));
  Ran r = run_command(tree.root(), "", "timeout 20");
  EXPECT_EQ(r.status, 0) << r.out;
  EXPECT_EQ(tree.read("maps.lst"), "real \"Real\"\r\n");
}

TEST_F(HostileTree, BytesOfAnyKindAreCopiedAsTheyStand) {
  // An escape sequence, a bell, a bare carriage return and two bytes that are not valid UTF-8.
  std::string title = "A\x1b[2J\x07\rB\x80\xff";
  tree.file("PAK0.PAK", worldspawn("n\x01m", title));
  Ran r = run_command(tree.root(), "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(tree.read("maps.lst"), "n\x01m \"" + title + "\"\r\n");
}

TEST_F(HostileTree, NamesWithSpacesNewlinesAndInvalidUtf8) {
  for (std::string dir : {"with space", "new\nline", "\xff\xfe", "tab\there"}) {
    // The directory's name is also the title, so its newline or tab must come through in the list
    // as well as in the path.
    tree.file(dir + "/PAK 1.PAK", worldspawn("m", dir));
    tree.file(dir + "/sub\ndir/pak\xe9.pak", worldspawn("s", "S"));
  }
  Ran r = run_command(tree.root(), "");
  EXPECT_EQ(r.status, 0) << r.out;
  for (std::string dir : {"with space", "new\nline", "\xff\xfe", "tab\there"}) {
    EXPECT_EQ(tree.read(dir + "/maps.lst"), "m \"" + dir + "\"\r\n") << dir;
    EXPECT_EQ(tree.read(dir + "/sub\ndir/maps.lst"), "s \"S\"\r\n") << dir;
  }
}

TEST_F(HostileTree, ClosedDirectoriesAreSkippedAndSiblingsStillScanned) {
  for (const char* d : {"A", "B", "C", "D"})
    tree.file(std::string(d) + "/PAK0.PAK", worldspawn(d, d));
  // B may be entered but not listed; C may be listed, but nothing in it can be reached.
  fs::permissions(tree.path("B"),
                  fs::perms::owner_write | fs::perms::owner_exec);
  fs::permissions(tree.path("C"),
                  fs::perms::owner_read | fs::perms::owner_write);
  // Permissions do not hold for root: run as nobody on a tree of nobody's.
  std::string as;
  if (::geteuid() == 0) {
    ASSERT_EQ(
        std::system(("chown -R nobody '" + tree.root().string() + "'").c_str()),
        0);
    fs::permissions(tree.root(), fs::perms::all, fs::perm_options::add);
    as = "setpriv --reuid=nobody --regid=nogroup --clear-groups";
  }
  Ran r = run_command(tree.root(), "", as);
  EXPECT_EQ(r.status, 0) << r.out << r.err;
  EXPECT_EQ(r.err, "");  // what is passed by is not said
  // D's line directly after A's shows that nothing is printed for B and C between them.
  EXPECT_NE(r.out.find("A \"A\"\nD \"D\"\n"), std::string::npos) << r.out;
  // Opened again before the checks, since without search permission an ordinary user cannot look
  // up a name inside C.
  fs::permissions(tree.path("B"), fs::perms::owner_all);
  fs::permissions(tree.path("C"), fs::perms::owner_all);
  EXPECT_FALSE(tree.exists("B/maps.lst"));
  EXPECT_FALSE(tree.exists("C/maps.lst"));
}

TEST_F(HostileTree, ArchivePastFourGigabytesIsReadToItsEnd) {
  fs::path big = tree.file("PAK0.PAK", "");
  int fd = ::open(big.c_str(), O_WRONLY);
  ASSERT_GE(fd, 0);
  // The first two start 10 bytes before 2 GiB and 20 bytes before 4 GiB, so their text runs across
  // those limits; the third lies wholly beyond 4 GiB.
  const std::uint64_t places[] = {(1ULL << 31) - 10, (1ULL << 32) - 20,
                                  (1ULL << 32) + 31990};
  int n = 0;
  for (std::uint64_t at : places) {
    std::string e = worldspawn("m" + std::to_string(++n), "T");
    // Writing far past the end leaves holes, so the file takes little disk space where the file
    // system supports them.
    ASSERT_EQ(::pwrite(fd, e.data(), e.size(), static_cast<off_t>(at)),
              static_cast<ssize_t>(e.size()));
  }
  ::close(fd);
  Ran r = run_command(tree.root(), "");
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(tree.read("maps.lst"), "m1 \"T\"\r\nm2 \"T\"\r\nm3 \"T\"\r\n");
}

}  // namespace
}  // namespace mapscan::testing
