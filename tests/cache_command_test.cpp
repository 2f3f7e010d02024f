// The cache as the program meets it: in the user's cache directory, shared
// by runs at once, owned by someone else, in the way of a plain file, made
// unreadable between runs; and read without taking much memory. Every run
// gives what a run without the cache (--no-cache) gives.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <map>
#include <set>
#include <thread>

#include "support/archive.h"
#include "support/command.h"
#include "support/sanitized.h"

namespace mapscan::testing {
namespace {

// The archives the cache file holds; 0 when it is not one.
std::uint64_t archives_held(const fs::path& base) {
  const std::string bytes = TempTree::read_file(base / "mapscan" / "archives");
  if (bytes.size() < 64 || !bytes.ends_with(std::string(16, '\0')) ||
      bytes.compare(bytes.size() - 64, 8, "mapscan\x1a") != 0)
    return 0;
  std::uint64_t n = 0;
  for (int i = 0; i < 4; ++i)
    n |= std::uint64_t{static_cast<unsigned char>(bytes[bytes.size() - 48 + i])}
         << (8 * i);
  return n;
}

std::string env(const fs::path& base) {
  return "env XDG_CACHE_HOME='" + base.string() + "' ";
}

void build_tree(const TempTree& tree, const std::string& prefix) {
  for (int d = 0; d < 3; ++d)
    for (int a = 0; a < 2; ++a)
      tree.file("dir" + std::to_string(d) + "/PAK" + std::to_string(a) + ".PAK",
                filler(100 + static_cast<std::size_t>(d * 1000)) +
                    worldspawn(prefix + std::to_string(d * 2 + a), "Title") +
                    filler(40000, static_cast<std::uint32_t>(d + a)));
}

// Every file of the tree written back: an archive with pages still to be
// written is not kept.
void written_back(const fs::path& root) {
  for (const auto& e : fs::recursive_directory_iterator(root)) {
    if (!e.is_regular_file()) continue;
    const int fd = ::open(e.path().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0) << e.path();
    EXPECT_EQ(::fsync(fd), 0);
    ::close(fd);
  }
}

// Runs until the cache holds `archives`: the runs right after the tree was
// made find its times too close to their start to keep them.
Ran run_until_cached(const TempTree& tree, const fs::path& base,
                     std::uint64_t archives, const std::string& as = "",
                     const std::string& binary = MAPSCAN_BINARY) {
  written_back(tree.root());
  Ran r;
  for (int attempt = 0; attempt < 10000; ++attempt) {
    r = run_command(tree.root(), "", env(base) + as, "", false, binary);
    if (archives_held(base) >= archives) break;
  }
  EXPECT_EQ(archives_held(base), archives);
  return r;
}

TEST(CacheCommand, ASecondRunIsTheRunWithoutTheCache) {
  TempTree tree, cache;
  build_tree(tree, "m");
  const Ran plain = run_command(tree.root(), "--no-cache");
  const auto lists = map_lists(tree);
  run_until_cached(tree, cache.root(), 6);
  const Ran second = run_command(tree.root(), "", env(cache.root()));
  EXPECT_EQ(second.out, plain.out);
  EXPECT_EQ(second.status, plain.status);
  EXPECT_EQ(map_lists(tree), lists);
  // --no-cache leaves it as it is.
  const std::string before = cache.read("mapscan/archives");
  tree.file("dir9/PAK0.PAK",
            filler(40000) + worldspawn("new", "New") + filler(40000));
  run_command(tree.root(), "--no-cache", env(cache.root()));
  EXPECT_EQ(cache.read("mapscan/archives"), before);
}

// Made unreadable between two runs (as a user for whom permissions hold):
// the open refuses it as it would without a cache, with its two "fehler".
TEST(CacheCommand, AnArchiveMadeUnreadableGivesItsFehler) {
  TempTree tree, cache;
  build_tree(tree, "u");
  std::string as;
  if (::geteuid() == 0) {
    for (const fs::path& p : {tree.root(), cache.root()})
      ASSERT_EQ(std::system(("chown -R nobody '" + p.string() + "'").c_str()),
                0);
    as = "setpriv --reuid=nobody --regid=nogroup --clear-groups ";
  }
  run_until_cached(tree, cache.root(), 6, as);
  fs::permissions(tree.path("dir1/PAK0.PAK"), fs::perms::none);
  const Ran cached = run_command(tree.root(), "", env(cache.root()) + as);
  const auto lists = map_lists(tree);
  const Ran plain = run_command(tree.root(), "--no-cache", as);
  EXPECT_EQ(cached.out, plain.out);
  EXPECT_EQ(cached.status, 1);
  EXPECT_EQ(plain.status, 1);
  EXPECT_NE(cached.out.find("fehler\nfehler\n"), std::string::npos)
      << cached.out;
  EXPECT_EQ(map_lists(tree), lists);
}

// Readable only through a group the run that filled the cache had, and
// this one has not: the archive is refused as the open would refuse it,
// though the cache holds it (it is not opened, but asked whether it may be).
TEST(CacheCommand, AnArchiveOnlyAGroupGoneMayReadGivesItsFehler) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs to run as other credentials";
  TempTree tree, cache;
  build_tree(tree, "g");
  for (const fs::path& p : {tree.root(), cache.root()})
    ASSERT_EQ(std::system(("chown -R nobody '" + p.string() + "'").c_str()), 0);
  // Another's file, which only its group may read.
  const fs::path shared = tree.path("dir1/PAK0.PAK");
  ASSERT_EQ(std::system(("chown root:users '" + shared.string() + "'").c_str()),
            0);
  fs::permissions(shared, fs::perms::owner_read | fs::perms::owner_write |
                              fs::perms::group_read);
  const std::string with =
      "setpriv --reuid=nobody --regid=nogroup --groups=users ";
  const std::string without =
      "setpriv --reuid=nobody --regid=nogroup --clear-groups ";
  run_until_cached(tree, cache.root(), 6, with);
  const Ran cached = run_command(tree.root(), "", env(cache.root()) + without);
  const auto lists = map_lists(tree);
  const Ran plain = run_command(tree.root(), "--no-cache", without);
  EXPECT_EQ(cached.out, plain.out);
  EXPECT_EQ(cached.status, 1);
  EXPECT_NE(cached.out.find("fehler\nfehler\n"), std::string::npos)
      << cached.out;
  EXPECT_EQ(map_lists(tree), lists);
  // With the group, the same cache gives the archive's lines again.
  const Ran again = run_command(tree.root(), "", env(cache.root()) + with);
  EXPECT_EQ(again.out, run_command(tree.root(), "--no-cache", with).out);
  EXPECT_EQ(again.status, 0);
}

// Two runs at once on one cache, on the same tree and on two others, again
// and again: each gives its exact output, and the cache stays readable.
TEST(CacheCommand, TwoRunsAtOnceShareACache) {
  TempTree one, two, cache;
  build_tree(one, "p");
  build_tree(two, "q");
  const Ran plain_one = run_command(one.root(), "--no-cache");
  const Ran plain_two = run_command(two.root(), "--no-cache");
  written_back(one.root());
  written_back(two.root());
  for (bool same_tree : {true, false})
    for (int round = 0; round < 20; ++round) {
      const TempTree& other = same_tree ? one : two;
      Ran a, b;
      std::thread t(
          [&] { a = run_command(one.root(), "", env(cache.root())); });
      b = run_command(other.root(), "", env(cache.root()));
      t.join();
      EXPECT_EQ(a.out, plain_one.out) << round;
      EXPECT_EQ(b.out, same_tree ? plain_one.out : plain_two.out) << round;
      EXPECT_EQ(a.status, 0);
      EXPECT_EQ(b.status, 0);
    }
  EXPECT_GT(archives_held(cache.root()), 0U);
  EXPECT_EQ(run_command(two.root(), "", env(cache.root())).out, plain_two.out);
}

// sudo keeping the caller's HOME: the cache directory is another user's.
// The run is whole and writes nothing there.
TEST(CacheCommand, ACacheDirectoryOfAnotherUserIsNotWritten) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs to give a directory away";
  TempTree tree, cache;
  build_tree(tree, "o");
  const Ran plain = run_command(tree.root(), "--no-cache");
  fs::create_directories(cache.path("mapscan"));
  ASSERT_EQ(
      std::system(
          ("chown nobody '" + cache.path("mapscan").string() + "'").c_str()),
      0);
  for (int run = 0; run < 3; ++run) {
    const Ran r = run_command(tree.root(), "", env(cache.root()));
    EXPECT_EQ(r.out, plain.out);
    EXPECT_EQ(r.status, 0);
  }
  EXPECT_TRUE(fs::is_empty(cache.path("mapscan")));
}

TEST(CacheCommand, ACacheHomeThatIsAPlainFileIsLeftAlone) {
  TempTree tree, cache;
  build_tree(tree, "f");
  const Ran plain = run_command(tree.root(), "--no-cache");
  const fs::path file = cache.file("not-a-directory", "the user's own");
  const Ran r = run_command(tree.root(), "", env(file));
  EXPECT_EQ(r.out, plain.out);
  EXPECT_EQ(r.status, 0);
  EXPECT_EQ(cache.read("not-a-directory"), "the user's own");
  // No home at all: no cache, the same run.
  EXPECT_EQ(run_command(tree.root(), "", "env -u HOME -u XDG_CACHE_HOME").out,
            plain.out);
}

// A cache near its bound, of large records: a run that takes every one of
// them stays under 8 MB.
TEST(CacheCommand, AFullCacheIsReadInLittleMemory) {
#ifdef MAPSCAN_SANITIZED
  GTEST_SKIP() << "a sanitizer's shadow memory is counted too";
#endif
  TempTree tree, cache, measure;
  constexpr int archives = 30;
  for (int k = 0; k < archives; ++k)
    tree.file(
        "d" + std::to_string(k) + "/PAK0.PAK",
        many_entries("k" + std::to_string(k) + "_", 11000) + filler(33000));
  run_until_cached(tree, cache.root(), archives);
  EXPECT_GT(fs::file_size(cache.path("mapscan/archives")), 12U << 20);
  EXPECT_LE(fs::file_size(cache.path("mapscan/archives")), 16U << 20);
  const Ran plain = run_command(tree.root(), "--no-cache");
  const fs::path rss = measure.path("rss");
  const Ran r = run_command(
      tree.root(), "",
      env(cache.root()) + "/usr/bin/time -f %M -o '" + rss.string() + "'");
  EXPECT_EQ(r.out, plain.out);
  const long kb = std::stol(measure.read("rss"));
  EXPECT_LT(kb, 8 * 1024) << "KB";
}

// Two builds that differ in one scanner constant (an entity's reach: 4096
// bytes and 64), their versions the same: neither takes what the other
// kept, each run gives what that build gives without the cache.
TEST(CacheCommand, AnotherBuildNeverTakesWhatThisOneKept) {
  TempTree tree;
  // Every key of the entity lies further from its brace than 64 bytes.
  tree.file("d/PAK0.PAK", filler(100) + "{\n\"_note\" \"" +
                              std::string(120, 'x') +
                              "\"\n\"classname\" \"worldspawn\"\n\"message\" "
                              "\"Far Title\"\n\"nextmap\" \"r1\"\n}\n" +
                              filler(40000));
  const std::string builds[] = {MAPSCAN_BINARY, MAPSCAN_OTHER_REACH};
  const Ran plain[] = {
      run_command(tree.root(), "--no-cache", "", "", false, builds[0]),
      run_command(tree.root(), "--no-cache", "", "", false, builds[1])};
  ASSERT_NE(plain[0].out, plain[1].out)
      << "the builds differ in what they give";
  for (int filler_build : {0, 1}) {
    SCOPED_TRACE(builds[filler_build]);
    TempTree cache;
    run_until_cached(tree, cache.root(), 1, "", builds[filler_build]);
    const int other = 1 - filler_build;
    const Ran r = run_command(tree.root(), "", env(cache.root()), "", false,
                              builds[other]);
    EXPECT_EQ(r.out, plain[other].out);
    EXPECT_EQ(r.status, plain[other].status);
  }
}

// The names in the cache directory.
std::set<std::string> cache_names(const fs::path& base) {
  std::set<std::string> out;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator(base / "mapscan", ec))
    out.insert(e.path().filename().string());
  return out;
}

// Whether process `pid` holds a file written beside the cache's: named
// beside it, or without a name in its directory.
bool writing_beside(pid_t pid, const fs::path& base) {
  for (const std::string& n : cache_names(base))
    if (n != "archives") return true;
  const fs::path fds = "/proc/" + std::to_string(pid) + "/fd";
  std::error_code ec;
  const std::string dir = (base / "mapscan").string() + "/";
  for (const auto& e : fs::directory_iterator(fds, ec)) {
    const std::string to = fs::read_symlink(e.path(), ec).string();
    if (to.starts_with(dir) && to != dir + "archives") return true;
  }
  return false;
}

// The process the shell at `pid` ran last (a prefix's child: unshare).
pid_t youngest_below(pid_t pid) {
  for (;;) {
    const std::string children =
        TempTree::read_file("/proc/" + std::to_string(pid) + "/task/" +
                            std::to_string(pid) + "/children");
    if (children.empty()) return pid;
    pid = static_cast<pid_t>(std::stol(children));
  }
}

// A run started and stopped by `signal` while its new records are written
// beside the cache (a state waited for); false when it ended first.
bool stop_while_saving(const TempTree& tree, const fs::path& base, int signal,
                       const std::string& prefix) {
  const std::string cmd = "cd '" + tree.root().string() + "' && exec " +
                          env(base) + prefix +
                          " '" MAPSCAN_BINARY "' </dev/null >/dev/null 2>&1";
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();
    for (int fd = 3; fd < 1024; ++fd) ::close(fd);
    ::execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  bool caught = false;
  for (;;) {
    int status = 0;
    if (::waitpid(pid, &status, WNOHANG) == pid) break;  // ended first
    const pid_t run = youngest_below(pid);
    if (writing_beside(run, base)) {
      ::kill(run, signal);
      caught = true;
      break;
    }
    ::sched_yield();
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return caught;
}

void build_large_records(const TempTree& tree) {
  // Each record some 200 KB: the new ones pass what is held in memory
  // early, and the run goes on long after.
  for (int k = 0; k < 24; ++k)
    tree.file(
        "d" + std::to_string(k) + "/PAK0.PAK",
        many_entries("s" + std::to_string(k) + "_", 9000) + filler(33000));
  written_back(tree.root());
}

// Runs stopped by a signal while their new records are written beside the
// cache: nothing of theirs survives the next run, which gives what a run
// without the cache gives and saves its own. One core, so that the scan
// searches (and may keep) every archive itself.
TEST(CacheCommand, ARunStoppedWhileSavingLeavesNothingBehind) {
  TempTree tree;
  build_large_records(tree);
  const Ran plain = run_command(tree.root(), "--no-cache");
  const std::string one_core = "taskset -c 0 ";
  for (int signal : {SIGINT, SIGTERM, SIGHUP, SIGKILL}) {
    SCOPED_TRACE(signal);
    TempTree cache;
    bool caught = false;
    for (int attempt = 0; attempt < 5 && !caught; ++attempt)
      caught = stop_while_saving(tree, cache.root(), signal, one_core);
    ASSERT_TRUE(caught) << "no run was met writing";
    const Ran next = run_command(tree.root(), "", env(cache.root()) + one_core);
    EXPECT_EQ(next.out, plain.out);
    EXPECT_EQ(next.status, 0);
    const std::set<std::string> only{"archives"};
    EXPECT_EQ(cache_names(cache.root()), only);
    EXPECT_GT(archives_held(cache.root()), 0U);
  }
}

// As PID 1 of a PID namespace (a container): a run killed while saving,
// then runs as PID 1 again: each saves, and the directory holds the cache
// alone.
TEST(CacheCommand, RunsAsPidOneSaveAfterOneWasKilled) {
  if (::geteuid() != 0) GTEST_SKIP() << "makes PID namespaces: needs root";
  if (std::system("unshare --pid --fork true >/dev/null 2>&1") != 0)
    GTEST_SKIP() << "no PID namespaces here";
  TempTree tree, cache;
  build_large_records(tree);
  const Ran plain = run_command(tree.root(), "--no-cache");
  const std::string as_pid_one = "taskset -c 0 unshare --pid --fork ";
  bool caught = false;
  for (int attempt = 0; attempt < 5 && !caught; ++attempt)
    caught = stop_while_saving(tree, cache.root(), SIGKILL, as_pid_one);
  ASSERT_TRUE(caught) << "no run was met writing";
  const Ran r = run_until_cached(tree, cache.root(), 24, as_pid_one);
  EXPECT_EQ(r.out, plain.out);
  EXPECT_EQ(cache_names(cache.root()), std::set<std::string>{"archives"});
}

// $XDG_CACHE_HOME whose parents are missing: made, every level 0700. Where
// it cannot be made (a plain file in the way), the run says so on standard
// error and is the run without a cache.
TEST(CacheCommand, ACacheHomeWhoseParentsAreMissingIsMade) {
  TempTree tree, cache;
  build_tree(tree, "x");
  const Ran plain = run_command(tree.root(), "--no-cache");
  const fs::path base = cache.path("one/two/three");
  const Ran r = run_until_cached(tree, base, 6);
  EXPECT_EQ(r.out, plain.out);
  EXPECT_TRUE(r.err.empty()) << r.err;
  for (const fs::path& p :
       {cache.path("one"), cache.path("one/two"), base, base / "mapscan"}) {
    struct stat st {};
    ASSERT_EQ(::stat(p.c_str(), &st), 0) << p;
    EXPECT_EQ(st.st_mode & 0777, 0700U) << p;
  }
  const fs::path in_the_way = cache.file("plain", "the user's own");
  const Ran refused =
      run_command(tree.root(), "", env(in_the_way / "below" / "cache"));
  EXPECT_EQ(refused.out, plain.out);
  EXPECT_EQ(refused.status, 0);
  EXPECT_EQ(refused.err, "mapscan: " + (in_the_way / "below/cache").string() +
                             ": Not a directory (the run went on without a "
                             "cache)\n");
  EXPECT_EQ(cache.read("plain"), "the user's own");
}

}  // namespace
}  // namespace mapscan::testing
