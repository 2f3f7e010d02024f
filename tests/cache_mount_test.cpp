// The cache on file systems mounted for the test (as root; skipped
// otherwise or where mounting fails): bytes changed through a shared
// mapping, a file system mounted in another's place on the same device, an
// overlay over images whose times are whatever their maker set. Each run
// with the cache gives what a run without it gives.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mman.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>
#include <optional>

#include "support/archive.h"
#include "support/faulty_cache_files.h"
#include "support/harness.h"

namespace mapscan::testing {
namespace {

int sh(const std::string& cmd) {
  return std::system((cmd + " >/dev/null 2>&1").c_str());
}
std::string sh_out(const std::string& cmd) {
  std::string out;
  if (std::FILE* p = ::popen((cmd + " 2>/dev/null").c_str(), "r")) {
    char buf[256];
    while (std::fgets(buf, sizeof buf, p)) out += buf;
    ::pclose(p);
  }
  while (!out.empty() && out.back() == '\n') out.pop_back();
  return out;
}

// Mounted on `at` until it goes (or unmount() is called).
class Mount {
 public:
  // `what` for mount(8): "-t tmpfs none", "/dev/loop3", "-o loop,ro img".
  Mount(const std::string& what, const fs::path& at) : at_(at) {
    fs::create_directories(at);
    ok_ = sh("mount " + what + " '" + at.string() + "'") == 0;
  }
  ~Mount() { unmount(); }
  Mount(const Mount&) = delete;
  Mount& operator=(const Mount&) = delete;
  bool ok() const { return ok_; }
  void unmount() {
    if (ok_)
      ::umount2(at_.c_str(), 0) == 0 || ::umount2(at_.c_str(), MNT_DETACH);
    ok_ = false;
  }

 private:
  fs::path at_;
  bool ok_ = false;
};

// An image file attached to a loop device until it goes.
class Loop {
 public:
  explicit Loop(const fs::path& image, const std::string& device = "") {
    device_ =
        device.empty()
            ? sh_out("losetup -f --show '" + image.string() + "'")
            : (sh("losetup '" + device + "' '" + image.string() + "'") == 0
                   ? device
                   : "");
  }
  ~Loop() {
    if (!device_.empty()) sh("losetup -d '" + device_ + "'");
  }
  Loop(const Loop&) = delete;
  Loop& operator=(const Loop&) = delete;
  const std::string& device() const { return device_; }

 private:
  std::string device_;
};

// A file system of `type` made in a sparse image of `mb` megabytes.
bool make_image(const fs::path& image, const std::string& type, int mb,
                const std::string& options = "") {
  { std::ofstream(image, std::ios::binary); }
  fs::resize_file(image, std::uint64_t(mb) << 20);
  const std::string force = type == "ext4" ? "-F" : "-f";
  return sh("mkfs." + type + " -q " + force + " " + options + " '" +
            image.string() + "'") == 0;
}

// A shared writable mapping of a whole file.
class Mapping {
 public:
  explicit Mapping(const fs::path& p) {
    fd_ = ::open(p.c_str(), O_RDWR | O_CLOEXEC);
    struct stat st {};
    if (fd_ >= 0 && ::fstat(fd_, &st) == 0) {
      size_ = static_cast<std::size_t>(st.st_size);
      void* m =
          ::mmap(nullptr, size_, PROT_READ | PROT_WRITE, MAP_SHARED, fd_, 0);
      if (m != MAP_FAILED) bytes_ = static_cast<char*>(m);
    }
  }
  ~Mapping() {
    if (bytes_) ::munmap(bytes_, size_);
    if (fd_ >= 0) ::close(fd_);
  }
  Mapping(const Mapping&) = delete;
  Mapping& operator=(const Mapping&) = delete;
  bool ok() const { return bytes_ != nullptr; }
  char& at(std::size_t k) { return bytes_[k]; }

 private:
  int fd_ = -1;
  char* bytes_ = nullptr;
  std::size_t size_ = 0;
};

std::int64_t changed_ns(const fs::path& p) {
  struct stat st {};
  EXPECT_EQ(::stat(p.c_str(), &st), 0);
  return std::int64_t{st.st_ctim.tv_sec} * 1'000'000'000 + st.st_ctim.tv_nsec;
}
// Until the file system's clock has moved past the file's change time, so
// that a write moves it (a state waited for, in the kernel's coarse ticks).
void past_the_tick_of(const fs::path& p) {
  const std::int64_t was = changed_ns(p);
  for (;;) {
    struct timespec ts {};
    ::clock_gettime(CLOCK_REALTIME_COARSE, &ts);
    if (std::int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec > was + 1'000'000)
      break;
    ::sched_yield();
  }
}
void written_through(const fs::path& p) {
  const int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  EXPECT_EQ(::fsync(fd), 0);
  ::close(fd);
}

// The archive the tests change: a map whose name's first byte is at
// name_at(); over 64,000 bytes, so that threads search it ahead.
std::string archive(const std::string& name) {
  return filler(300) + worldspawn(name, "T " + name) + filler(90000);
}
std::size_t name_at(const std::string& bytes) {
  return bytes.find("nextmap\" \"") + 10;
}

RunResult run(const fs::path& start, CacheFiles* cache, unsigned ahead) {
  return run_in(
      start, [](FaultyDisk&) {}, nullptr, ahead, true, cache);
}

// The run with the cache against the run without it, on the same state.
void expect_as_without(const fs::path& start, CacheFiles& cache,
                       unsigned ahead) {
  const RunResult cached = run(start, &cache, ahead);
  const auto lists = map_lists_of(start);
  const RunResult plain = run(start, nullptr, ahead);
  EXPECT_EQ(cached.console, plain.console);
  EXPECT_EQ(cached.status, plain.status);
  EXPECT_EQ(lists, map_lists_of(start));
}

#define NEEDS_ROOT() \
  if (::geteuid() != 0) GTEST_SKIP() << "mounts file systems: needs root"

// A write through a mapping to a page already dirty moves no time: on
// tmpfs ever after its first write (its pages are never written back), on
// ext4 until the kernel writes the page back. A page dirtied before the run
// and written again after it: the next run reads it again.
TEST(CacheMount, AWriteThroughAMappingIsSeen) {
  NEEDS_ROOT();
  for (const std::string type : {"tmpfs", "ext4"})
    for (unsigned ahead : {0U, 2U}) {
      SCOPED_TRACE(type + ", " + std::to_string(ahead) + " threads");
      TempTree scratch;
      std::optional<Loop> loop;
      std::string what = "-t tmpfs none";
      if (type == "ext4") {
        ASSERT_TRUE(make_image(scratch.path("image"), "ext4", 16));
        loop.emplace(scratch.path("image"));
        if (loop->device().empty()) GTEST_SKIP() << "no loop device";
        what = loop->device();
      }
      Mount mount(what, scratch.path("mnt"));
      if (!mount.ok()) GTEST_SKIP() << "cannot mount " << type;
      const fs::path tree = scratch.path("mnt");
      const std::string bytes = archive("m1");
      { std::ofstream(tree / "PAK0.PAK", std::ios::binary) << bytes; }
      written_through(tree / "PAK0.PAK");
      past_the_tick_of(tree / "PAK0.PAK");
      Mapping map(tree / "PAK0.PAK");
      ASSERT_TRUE(map.ok());
      map.at(name_at(bytes)) = 'p';  // faults: the times move, now dirty
      // Past the timestamp step, within the kernel's write-back time.
      TestCache cache;
      cache.files.run_ahead(std::int64_t{3} * 1'000'000'000);
      past_the_tick_of(tree / "PAK0.PAK");
      expect_as_without(tree, cache.files, ahead);
      const std::int64_t before = changed_ns(tree / "PAK0.PAK");
      map.at(name_at(bytes)) = 'q';
      ::testing::Test::RecordProperty(
          "times_moved", changed_ns(tree / "PAK0.PAK") != before ? 1 : 0);
      expect_as_without(tree, cache.files, ahead);
    }
}

// Two images made alike (the same names, sizes, inodes and times; other
// bytes and another UUID), mounted one after the other from the same loop
// device: the same device number, another file system.
TEST(CacheMount, AnotherFileSystemOnTheSameDeviceIsAnother) {
  NEEDS_ROOT();
  TempTree scratch;
  const fs::path a = scratch.path("a.img"), b = scratch.path("b.img");
  // Small inodes: times in whole seconds, as images made by a tool are.
  ASSERT_TRUE(make_image(a, "ext4", 16, "-I 128"));
  const std::string bytes = archive("first1");
  {
    Loop loop(a);
    if (loop.device().empty()) GTEST_SKIP() << "no loop device";
    Mount mount(loop.device(), scratch.path("mnt"));
    if (!mount.ok()) GTEST_SKIP() << "cannot mount ext4";
    scratch.file("mnt/sub/PAK0.PAK", bytes);
  }
  fs::copy_file(a, b);
  // The second image's archive says other names, at the same size.
  std::string image = TempTree::read_file(b);
  const std::size_t at = image.find("first1");
  ASSERT_NE(at, std::string::npos);
  image.replace(at, 6, "other1");
  { std::ofstream(b, std::ios::binary | std::ios::trunc) << image; }
  sh("e2fsck -fy '" + b.string() + "'");
  ASSERT_EQ(sh("tune2fs -U random '" + b.string() + "'"), 0);
  TestCache cache;
  std::string device;
  {
    Loop loop(a);
    device = loop.device();
    Mount mount(device, scratch.path("mnt"));
    ASSERT_TRUE(mount.ok());
    run(scratch.path("mnt"), &cache.files, 0);
    expect_as_without(scratch.path("mnt"), cache.files, 0);
  }
  Loop loop(b, device);
  if (loop.device().empty()) GTEST_SKIP() << device << " was taken";
  Mount mount(device, scratch.path("mnt"));
  ASSERT_TRUE(mount.ok());
  const RunResult cached = run(scratch.path("mnt"), &cache.files, 0);
  EXPECT_NE(cached.console.find("other1"), std::string::npos) << cached.console;
  expect_as_without(scratch.path("mnt"), cache.files, 0);
}

// An overlay whose lower layer is a squashfs image (its times are the
// maker's), remounted over another image made alike.
TEST(CacheMount, AnOverlayIsNotTrusted) {
  NEEDS_ROOT();
  if (sh("command -v mksquashfs") != 0) GTEST_SKIP() << "no mksquashfs";
  TempTree scratch;
  for (const std::string name : {"first1", "other1"}) {
    scratch.file("src_" + name + "/sub/PAK0.PAK", archive(name));
    ASSERT_EQ(sh("mksquashfs '" + scratch.path("src_" + name).string() + "' '" +
                 scratch.path(name + ".sqfs").string() +
                 "' -all-time 1000000000 -all-root -noappend"),
              0);
  }
  TestCache cache;
  for (const std::string name : {"first1", "other1"}) {
    SCOPED_TRACE(name);
    Mount lower(
        "-t squashfs -o loop,ro " + scratch.path(name + ".sqfs").string(),
        scratch.path("lower"));
    if (!lower.ok()) GTEST_SKIP() << "cannot mount squashfs";
    fs::remove_all(scratch.path("upper"));
    fs::remove_all(scratch.path("work"));
    scratch.dir("upper");
    scratch.dir("work");
    Mount overlay("-t overlay -o lowerdir=" + scratch.path("lower").string() +
                      ",upperdir=" + scratch.path("upper").string() +
                      ",workdir=" + scratch.path("work").string() + " none",
                  scratch.path("merged"));
    if (!overlay.ok()) GTEST_SKIP() << "cannot mount an overlay";
    run(scratch.path("merged"), &cache.files, 0);
    const RunResult cached = run(scratch.path("merged"), &cache.files, 0);
    EXPECT_NE(cached.console.find(name), std::string::npos) << cached.console;
    expect_as_without(scratch.path("merged"), cache.files, 0);
    overlay.unmount();
    lower.unmount();
  }
}

// What the cache's door says of each file system this machine can mount,
// and, where it trusts one, that a write through a mapping to a clean page
// moves the times there, again after the page was written back.
TEST(CacheMount, FileSystemsTrustedAreThoseWhoseMappedWritesMoveTimes) {
  NEEDS_ROOT();
  struct Case {
    std::string type;
    int mb;
    bool trusted;
  };
  const Case cases[] = {{"ext4", 16, true},   {"xfs", 320, true},
                        {"btrfs", 128, true}, {"f2fs", 64, true},
                        {"tmpfs", 0, false},  {"ramfs", 0, false}};
  std::string tried;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.type);
    TempTree scratch;
    std::optional<Loop> loop;
    std::string what = "-t " + c.type + " none";
    if (c.mb > 0) {
      if (sh("command -v mkfs." + c.type) != 0 ||
          !make_image(scratch.path("image"), c.type, c.mb))
        continue;
      loop.emplace(scratch.path("image"));
      if (loop->device().empty()) continue;
      what = loop->device();
    }
    Mount mount(what, scratch.path("mnt"));
    if (!mount.ok()) continue;
    tried += c.type + " ";
    const fs::path file = scratch.path("mnt") / "PAK0.PAK";
    { std::ofstream(file, std::ios::binary) << archive("m1"); }
    std::unique_ptr<CacheFiles> door =
        user_cache_files(scratch.root().string());
    EXPECT_EQ(door->kind(file.string()).stable, c.trusted);
    if (!c.trusted) continue;
    written_through(file);
    Mapping map(file);
    ASSERT_TRUE(map.ok());
    for (int round = 0; round < 2; ++round) {
      past_the_tick_of(file);
      const std::int64_t before = changed_ns(file);
      map.at(100) = static_cast<char>('a' + round);
      EXPECT_NE(changed_ns(file), before) << "round " << round;
      written_through(file);  // written back: write-protected again
    }
  }
  ::testing::Test::RecordProperty("mounted", tried);
  if (tried.empty()) GTEST_SKIP() << "no file system could be mounted";
}

}  // namespace
}  // namespace mapscan::testing
