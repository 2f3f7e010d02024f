// A tree that others write while the program runs, as root where the test
// runs as root: names swapped the moment the program opens a given file
// (tests/support/race_helper), links, hard links and special files put
// where archives and map lists are. Nothing outside the tree is written,
// entered, opened or read, and what can be scanned is.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <optional>

#include "support/archive.h"
#include "support/command.h"

namespace mapscan::testing {
namespace {

// The other writer, armed before the program starts.
class Racer {
 public:
  explicit Racer(std::vector<std::string> args) {
    int out[2];
    if (::pipe(out) != 0) return;
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(out[1], 1);
      ::close(out[0]);
      std::vector<char*> argv{const_cast<char*>(RACE_HELPER)};
      for (auto& a : args) argv.push_back(a.data());
      argv.push_back(nullptr);
      ::execv(RACE_HELPER, argv.data());
      ::_exit(127);
    }
    ::close(out[1]);
    out_ = out[0];
    armed_ = read_line() == "armed";
  }
  ~Racer() {
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    if (out_ >= 0) ::close(out_);
  }
  bool armed() const { return armed_; }
  // Whether it did what it was to do; it has, or never will, once the run
  // is over.
  bool done() {
    if (!armed_ || pid_ <= 0) return false;
    int status = -1;
    // The event came during the run, or never: then the helper waits for
    // ever, and is stopped.
    std::string line = read_line_now();
    if (line.empty()) return false;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return line == "done" && WIFEXITED(status) && WEXITSTATUS(status) == 0;
  }

 private:
  std::string read_line() {
    std::string line;
    char c;
    while (::read(out_, &c, 1) == 1 && c != '\n') line += c;
    return line;
  }
  std::string read_line_now() {
    ::fcntl(out_, F_SETFL, O_NONBLOCK);
    std::string line;
    char c;
    // The helper writes "done" at once after its renames, which came
    // before the program's end: a second at most for a loaded machine.
    for (int waited = 0; waited < 1000; ++waited) {
      ssize_t n = ::read(out_, &c, 1);
      if (n == 1 && c == '\n') return line;
      if (n == 1) {
        line += c;
        continue;
      }
      if (n == 0) return line;
      ::usleep(1000);
    }
    return line;
  }
  pid_t pid_ = -1;
  int out_ = -1;
  bool armed_ = false;
};

// Open events on a file outside, watched from the test itself.
class OpenWatch {
 public:
  explicit OpenWatch(const fs::path& p)
      : fd_(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC)) {
    ok_ = fd_ >= 0 &&
          ::inotify_add_watch(fd_, p.c_str(),
                              IN_OPEN | IN_CLOSE_WRITE | IN_MODIFY) >= 0;
  }
  ~OpenWatch() {
    if (fd_ >= 0) ::close(fd_);
  }
  bool ok() const { return ok_; }
  bool seen() const {
    alignas(inotify_event) char buf[4096];
    return ::read(fd_, buf, sizeof buf) > 0;
  }

 private:
  int fd_;
  bool ok_ = false;
};

// An archive that holds the scan long enough for any rename to land while
// it is read: `mb` megabytes, a map at its start.
std::string big_archive(const std::string& map, int mb) {
  std::string bytes = worldspawn(map, "Held") + filler(std::size_t(mb) << 20);
  return bytes;
}

struct World {
  TempTree root;
  fs::path start = root.dir("start");
  fs::path outside = root.dir("outside");
  std::string in(const std::string& rel) const {
    return (start / rel).string();
  }
  std::string out(const std::string& rel) const {
    return (outside / rel).string();
  }
  void file(const std::string& rel, const std::string& bytes) const {
    root.file("start/" + rel, bytes);
  }
};

struct Case {
  const char* what;
  bool needs_root;
  // Builds the tree; the racer's arguments (none: no race).
  std::function<std::vector<std::string>(World&)> setup;
  // What must hold after the run.
  std::function<void(const World&, const Ran&, const std::string&)> check;
};

bool root() { return ::geteuid() == 0; }

const Case cases[] = {
    {"a parent moved out of the tree while the walk is below it", false,
     [](World& w) -> std::vector<std::string> {
       w.file("p/a/b/maps.lst", "old\r\n");
       w.file("p/a/b/PAK0.PAK", big_archive("bmap", 24));
       w.file("p/a/zz/PAK0.PAK", worldspawn("zzmap", "Outside"));
       return {w.in("p/a/b/maps.lst"), "open", "mv", w.in("p/a"), w.out("a")};
     },
     [](const World& w, const Ran& r, const std::string& what) {
       EXPECT_FALSE(fs::exists(w.out("a/maps.lst"))) << what;
       EXPECT_FALSE(fs::exists(w.out("a/zz/maps.lst"))) << what;
       EXPECT_EQ(r.out.find("zzmap"), std::string::npos) << what << r.out;
     }},
    {"a parent removed and a new directory outside in its place", false,
     [](World& w) -> std::vector<std::string> {
       w.file("p/c/maps.lst", "old\r\n");
       w.file("p/c/PAK0.PAK", big_archive("cmap", 24));
       return {w.in("p/c/maps.lst"),
               "open",
               "mv",
               w.in("p/c"),
               w.out("c"),
               "rmdir",
               w.in("p"),
               "-",
               "mkdir",
               w.out("x"),
               "-",
               "mkdir",
               w.out("x/evil"),
               "-",
               "mv",
               w.out("c"),
               w.out("x/c")};
     },
     [](const World& w, const Ran& r, const std::string& what) {
       EXPECT_FALSE(fs::exists(w.out("x/maps.lst"))) << what;
       EXPECT_FALSE(fs::exists(w.out("x/evil/maps.lst"))) << what;
       EXPECT_NE(r.status, -1) << what;
     }},
    {"an archive swapped for a link to a FIFO with a blocked writer", false,
     [](World& w) -> std::vector<std::string> {
       w.file("PAK0.PAK", big_archive("m0", 16));
       w.file("PAK1.PAK", worldspawn("m1", "Gone"));
       EXPECT_EQ(::mkfifo(w.out("fifo").c_str(), 0666), 0);
       return {w.in("PAK0.PAK"), "open",    "mv",          w.in("PAK1.PAK"),
               w.out("p1"),      "symlink", w.out("fifo"), w.in("PAK1.PAK")};
     },
     [](const World& w, const Ran& r, const std::string& what) {
       EXPECT_EQ(r.out.find("m1 \""), std::string::npos) << what;
       (void)w;
     }},
    {"an archive swapped for a link to a device", true,
     [](World& w) -> std::vector<std::string> {
       w.file("PAK0.PAK", big_archive("m0", 16));
       w.file("PAK1.PAK", worldspawn("m1", "Gone"));
       EXPECT_EQ(::mknod(w.out("dev").c_str(), S_IFCHR | 0666, makedev(1, 3)),
                 0);
       return {w.in("PAK0.PAK"), "open",    "mv",         w.in("PAK1.PAK"),
               w.out("p1"),      "symlink", w.out("dev"), w.in("PAK1.PAK")};
     },
     [](const World&, const Ran& r, const std::string& what) {
       EXPECT_EQ(r.out.find("m1 \""), std::string::npos) << what;
     }},
    {"a link of another user's to a file that user does not own", true,
     [](World& w) -> std::vector<std::string> {
       w.root.file("outside/secret", worldspawn("secretmap", "Only root"));
       fs::permissions(w.out("secret"),
                       fs::perms::owner_read | fs::perms::owner_write);
       fs::create_symlink(w.out("secret"), w.in("PAK0.PAK"));
       EXPECT_EQ(::lchown(w.in("PAK0.PAK").c_str(), 65534, 65534), 0);
       // Links of the user's own, and to a file of the link's owner, are
       // followed.
       w.root.file("outside/shared", worldspawn("sharedmap", "Shared"));
       fs::create_directory(w.in("own"));
       fs::create_symlink(w.out("shared"), w.in("own/PAK0.PAK"));
       w.root.file("outside/theirs", worldspawn("theirmap", "Theirs"));
       EXPECT_EQ(::chown(w.out("theirs").c_str(), 65534, 65534), 0);
       fs::create_directory(w.in("their"));
       fs::create_symlink(w.out("theirs"), w.in("their/PAK0.PAK"));
       EXPECT_EQ(::lchown(w.in("their/PAK0.PAK").c_str(), 65534, 65534), 0);
       return {};
     },
     [](const World& w, const Ran& r, const std::string& what) {
       EXPECT_EQ(r.out.find("secretmap"), std::string::npos) << what;
       EXPECT_EQ(TempTree::read_file(w.in("maps.lst")), "") << what;
       EXPECT_EQ(TempTree::read_file(w.in("own/maps.lst")),
                 "sharedmap \"Shared\"\r\n")
           << what;
       EXPECT_EQ(TempTree::read_file(w.in("their/maps.lst")),
                 "theirmap \"Theirs\"\r\n")
           << what;
       EXPECT_EQ(r.status, 1) << what;
     }},
};

class Races : public ::testing::TestWithParam<std::size_t> {};

TEST_P(Races, NothingOutsideTheTreeIsWrittenEnteredOrOpened) {
  const Case& c = cases[GetParam()];
  if (c.needs_root && !root()) GTEST_SKIP() << c.what << ": needs root";
  for (bool one_core : {true, false}) {
    World w;
    std::vector<std::string> race = c.setup(w);
    const std::string what =
        std::string(c.what) + (one_core ? ", one core" : ", all cores");
    // A writer blocked on the FIFO outside, if there is one.
    pid_t writer = -1;
    if (fs::exists(fs::symlink_status(w.out("fifo")))) {
      writer = ::fork();
      if (writer == 0) {
        int fd = ::open(w.out("fifo").c_str(), O_WRONLY);
        ::_exit(fd >= 0 ? 0 : 1);
      }
    }
    std::optional<OpenWatch> device;
    if (fs::exists(fs::symlink_status(w.out("dev"))))
      device.emplace(w.out("dev"));
    std::optional<Racer> racer;
    if (!race.empty()) {
      racer.emplace(race);
      ASSERT_TRUE(racer->armed()) << what;
    }
    Ran r = run_command(w.start, "",
                        one_core ? "timeout 60 taskset -c 0" : "timeout 60");
    if (racer) {
      EXPECT_TRUE(racer->done()) << what << ": the race never ran\n" << r.out;
    }
    c.check(w, r, what);
    if (device) {
      EXPECT_TRUE(device->ok());
      EXPECT_FALSE(device->seen()) << what << ": the device was opened";
    }
    if (writer > 0) {
      int status = 0;
      EXPECT_EQ(::waitpid(writer, &status, WNOHANG), 0)
          << what << ": the writer on the FIFO was let go";
      ::kill(writer, SIGKILL);
      ::waitpid(writer, nullptr, 0);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(HostileTree, Races,
                         ::testing::Range<std::size_t>(0, std::size(cases)));

// A map list that is a hard link to a file outside is neither written nor
// even opened for writing: nothing watching that file sees a thing.
TEST(HostileTreeLinks, AHardLinkedMapListIsNotOpenedForWriting) {
  World w;
  w.root.file("outside/precious", "keep me\n");
  fs::create_hard_link(w.out("precious"), w.in("maps.lst"));
  w.file("PAK0.PAK", worldspawn("m", "T"));
  OpenWatch watch(w.out("precious"));
  ASSERT_TRUE(watch.ok());
  Ran r = run_command(w.start, "");
  EXPECT_EQ(r.status, 1);
  EXPECT_NE(r.out.find("fehler"), std::string::npos);
  EXPECT_FALSE(watch.seen()) << "the linked file was opened";
  EXPECT_EQ(TempTree::read_file(w.out("precious")), "keep me\n");
}

}  // namespace
}  // namespace mapscan::testing
