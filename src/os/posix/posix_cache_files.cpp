#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <optional>
#include <string>
#include <vector>

#include "os/cache_files.h"
#include "os/posix/error_numbers.h"
#include "os/posix/file_stat.h"
#include "os/posix/positioned_io.h"
#include "os/posix/unique_fd.h"
#include "os/user_file.h"

namespace mapscan {

namespace {

constexpr std::string_view own_directory = "mapscan";

// A directory of the user's own (and, `private_one`, writable by no one
// else); the descriptor.
int own_directory_fd(int fd, bool private_one = false) {
  UniqueFd held(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) fail_errno();
  if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() ||
      (private_one && (st.st_mode & (S_IWGRP | S_IWOTH)) != 0))
    fail(err::access_refused);
  return held.release();
}

int open_directory_at(int at, const std::string& name, bool follow) {
  int fd =
      ::openat(at, name.c_str(),
               O_RDONLY | O_DIRECTORY | O_CLOEXEC | (follow ? 0 : O_NOFOLLOW));
  if (fd < 0) fail_errno();
  return fd;
}

// `dir`, made where missing as the base directory rules say: every
// missing level 0700, below the deepest one there, which must be the
// user's own; links followed only where the user named them (the levels
// there).
int base_directory(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) return own_directory_fd(fd);
  if (errno != ENOENT) fail_errno();
  std::vector<std::string> missing;
  std::string there = dir;
  for (;;) {
    while (there.size() > 1 && there.back() == '/') there.pop_back();
    const std::size_t slash = there.find_last_of('/');
    if (slash == std::string::npos) fail(err::path_not_found);
    const std::string last = there.substr(slash + 1);
    if (last == "..") fail(err::path_not_found);
    if (!last.empty() && last != ".") missing.push_back(last);
    there = slash == 0 ? "/" : there.substr(0, slash);
    fd = ::open(there.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd >= 0) break;
    if (errno != ENOENT) fail_errno();
  }
  UniqueFd up(own_directory_fd(fd));
  for (auto it = missing.rbegin(); it != missing.rend(); ++it) {
    if (::mkdirat(up.fd, it->c_str(), 0700) != 0 && errno != EEXIST)
      fail_errno();
    up.reset(own_directory_fd(open_directory_at(up.fd, *it, false)));
  }
  return up.release();
}

// A number from /proc/sys; none where it cannot be read.
std::optional<std::int64_t> system_number(const char* path) {
  int fd = ::open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  UniqueFd held(fd);
  char text[32] = {};
  const ssize_t n = ::read(fd, text, sizeof text - 1);
  if (n <= 0) return std::nullopt;
  char* end = nullptr;
  errno = 0;
  const long long v = std::strtoll(text, &end, 10);
  if (errno != 0 || end == text || v < 0 || v > (1LL << 40))
    return std::nullopt;
  return v;
}

// How long a page dirtied through a mapping may stay dirty, and so take
// further writes without a fault: until the flusher, waking every
// dirty_writeback_centisecs, finds it older than dirty_expire_centisecs and
// writes it back (which write-protects it again). Twice the flusher's
// interval and half a minute more, for a flusher behind its work. No bound
// when the flusher never wakes (an interval of 0) or laptop mode holds
// writes back, or where the numbers cannot be read.
std::int64_t written_back_ns() {
  constexpr std::int64_t centisecond = 10'000'000;
  constexpr std::int64_t margin = std::int64_t{30} * 1'000'000'000;
  const std::optional<std::int64_t> expire =
      system_number("/proc/sys/vm/dirty_expire_centisecs");
  const std::optional<std::int64_t> interval =
      system_number("/proc/sys/vm/dirty_writeback_centisecs");
  const std::optional<std::int64_t> laptop =
      system_number("/proc/sys/vm/laptop_mode");
  if (!expire || !interval || *interval == 0 || (laptop && *laptop != 0))
    return INT64_MAX;
  return (*expire + 2 * *interval) * centisecond + margin;
}

class PosixCacheRead final : public CacheReadFile {
 public:
  explicit PosixCacheRead(int fd, std::uint64_t size) : fd_(fd), size_(size) {}
  std::uint64_t size() override { return size_; }
  std::size_t read_at(std::uint64_t offset, std::span<char> into) override {
    return mapscan::read_at(fd_.fd, offset, into);
  }

 private:
  UniqueFd fd_;
  std::uint64_t size_;
};

// The file written beside: locked (flock) for as long as its writer holds
// it, so that a later run can tell a writer gone (stopped by a signal, its
// machine reset) from one still writing; and, where the system offers one
// (Linux's O_TMPFILE), without a name until it is whole: named beside only
// at commit, a moment before the rename. Otherwise its name carries 64
// random bits, since a process ID is no name of its own (PID 1 in every
// container).
class PosixCacheWrite final : public CacheWriteFile {
 public:
  PosixCacheWrite(int dir, std::string temp, std::string name, int fd)
      : dir_(dir), temp_(std::move(temp)), name_(std::move(name)), fd_(fd) {}
  ~PosixCacheWrite() override {
    if (!committed_ && !temp_.empty()) ::unlinkat(dir_, temp_.c_str(), 0);
  }
  void write(std::string_view bytes) override {
    write_at(fd_.fd, written_, bytes);
    written_ += bytes.size();
  }
  std::uint64_t written() const override { return written_; }
  void commit() override {
    if (temp_.empty()) {
      // Named through /proc: a link by descriptor alone (AT_EMPTY_PATH)
      // takes a privilege.
      const std::string temp = temp_name(name_);
      const std::string self = "/proc/self/fd/" + std::to_string(fd_.fd);
      if (::linkat(AT_FDCWD, self.c_str(), dir_, temp.c_str(),
                   AT_SYMLINK_FOLLOW) != 0)
        fail_errno();
      temp_ = temp;
    }
    if (::close(fd_.release()) != 0) fail_errno();
    if (::renameat(dir_, temp_.c_str(), dir_, name_.c_str()) != 0) fail_errno();
    committed_ = true;
  }

  // A name beside `name` no other run takes.
  static std::string temp_name(const std::string& name) {
    std::uint64_t bits = 0;
    if (::getrandom(&bits, sizeof bits, GRND_NONBLOCK) !=
        static_cast<ssize_t>(sizeof bits)) {
      struct timespec ts {};
      ::clock_gettime(CLOCK_MONOTONIC, &ts);
      bits = (std::uint64_t{static_cast<unsigned>(::getpid())} << 32) ^
             static_cast<std::uint64_t>(ts.tv_nsec) ^
             (static_cast<std::uint64_t>(ts.tv_sec) << 20) ^
             reinterpret_cast<std::uintptr_t>(&bits);
    }
    static constexpr char hex[] = "0123456789abcdef";
    std::string out = name + ".";
    for (int k = 60; k >= 0; k -= 4) out += hex[(bits >> k) & 15];
    return out.append(temp_suffix);
  }
  static constexpr std::string_view temp_suffix = ".new";

 private:
  int dir_;
  std::string temp_, name_;  // temp_: empty while it has no name
  UniqueFd fd_;
  std::uint64_t written_ = 0;
  bool committed_ = false;
};

// Whether the file may be taken as one of the cache's (os/user_file.h).
bool cache_file(const struct stat& st) {
  return refusal_of(found_file(st), UserFilePlace::cache) == Refusal::none;
}

// Files written beside `name` whose writers are gone (no one holds their
// lock), removed; the first of a run's uses of the directory does it.
void remove_left_behind(int dir, std::string_view name) {
  int listed = ::dup(dir);
  if (listed < 0) return;
  DIR* d = ::fdopendir(listed);
  if (!d) {
    ::close(listed);
    return;
  }
  ::rewinddir(d);
  const std::string prefix = std::string(name) + ".";
  while (const struct dirent* e = ::readdir(d)) {
    const std::string_view n(e->d_name);
    struct stat st {};
    // Only a regular file is opened.
    if (!n.starts_with(prefix) || !n.ends_with(PosixCacheWrite::temp_suffix) ||
        ::fstatat(dir, e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0 ||
        !S_ISREG(st.st_mode))
      continue;
    int fd = ::openat(dir, e->d_name,
                      O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) continue;
    UniqueFd held(fd);
    struct stat now {};
    if (::fstat(fd, &st) != 0 || !cache_file(st) ||
        ::flock(fd, LOCK_EX | LOCK_NB) != 0)
      continue;
    // Still that very file under that name: removed.
    if (::fstatat(dir, e->d_name, &now, AT_SYMLINK_NOFOLLOW) == 0 &&
        now.st_dev == st.st_dev && now.st_ino == st.st_ino)
      ::unlinkat(dir, e->d_name, 0);
  }
  ::closedir(d);
}

class PosixCacheFiles final : public CacheFiles {
 public:
  explicit PosixCacheFiles(std::string base) : base_(std::move(base)) {}

  std::unique_ptr<CacheReadFile> open_read(std::string_view name) override {
    const std::string n(name);
    remove_left_behind(directory(), name);
    // Non-blocking, so that a FIFO put there is never waited on.
    int fd = ::openat(directory(), n.c_str(),
                      O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0 && errno == ENOENT) return nullptr;
    if (fd < 0) fail_errno();
    UniqueFd held(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) fail_errno();
    if (!cache_file(st)) fail(err::access_refused);
    return std::make_unique<PosixCacheRead>(
        held.release(), static_cast<std::uint64_t>(st.st_size));
  }

  std::unique_ptr<CacheWriteFile> create_beside(
      std::string_view name) override {
    const int dir = directory();
    std::string temp;
    int fd = -1;
#if defined(O_TMPFILE) && !defined(MAPSCAN_PORTABLE_FS)
    // Only where it can be named at the end (through /proc).
    if (::access("/proc/self/fd", X_OK) == 0)
      fd = ::openat(dir, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
#endif
    if (fd < 0) {
      temp = PosixCacheWrite::temp_name(std::string(name));
      fd = ::openat(dir, temp.c_str(),
                    O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
      if (fd < 0) fail_errno();
    }
    // Where the file system takes no lock, a later run may take the file
    // for one left behind: then this save fails, and nothing else.
    ::flock(fd, LOCK_EX | LOCK_NB);
    return std::make_unique<PosixCacheWrite>(dir, temp, std::string(name), fd);
  }

  FileSystemKind kind(const std::string& path) override {
    struct statfs fs {};
    if (::statfs(path.c_str(), &fs) != 0) fail_errno();
    // The file systems known to keep an inode per file, a change time that
    // moves, and one that a write through a mapping to a clean page moves
    // too (their page_mkwrite updates the times). Not tmpfs or ramfs (no
    // page_mkwrite: mapped writes move nothing), nor an overlay (it shows
    // its layers' inodes and times, and a layer may be anything), nor FAT,
    // exFAT, FUSE, network file systems or anything else. Times there move
    // at most in jiffies (the kernel's coarse clock), far below this step.
    constexpr std::int64_t fine = 100'000'000;
    switch (static_cast<unsigned long>(fs.f_type)) {
      case 0xEF53:      // ext2, ext3, ext4
      case 0x58465342:  // xfs
      case 0x9123683E:  // btrfs
      case 0xF2F52010:  // f2fs
      case 0xCA451A4E:  // bcachefs
        break;
      default:
        return {};
    }
    std::uint64_t volume = 0;
    static_assert(sizeof(fs.f_fsid) == 8);
    std::memcpy(&volume, &fs.f_fsid, sizeof volume);
    return {true, fine, written_back_ns(), volume};
  }

  std::int64_t now_ns() override {
    struct timespec ts {};
    ::clock_gettime(CLOCK_REALTIME, &ts);
    return std::int64_t{ts.tv_sec} * 1'000'000'000 + ts.tv_nsec;
  }

  std::optional<Trouble> trouble() const override { return trouble_; }

 private:
  int directory() {
    if (dir_.fd < 0) {
      UniqueFd base;
      try {
        base.reset(base_directory(base_));
      } catch (const Failure& f) {
        // What the system refused is said; a place of another user's is
        // left alone without a word, as its cache directory would be.
        if (!trouble_ && f.cause != 0) trouble_ = Trouble{base_, f};
        throw;
      }
      if (::mkdirat(base.fd, own_directory.data(), 0700) != 0 &&
          errno != EEXIST)
        fail_errno();
      dir_.reset(own_directory_fd(
          open_directory_at(base.fd, std::string(own_directory), false), true));
    }
    return dir_.fd;
  }

  std::string base_;
  UniqueFd dir_;
  std::optional<Trouble> trouble_;
};

std::optional<std::string> absolute(const char* value) {
  if (value && value[0] == '/') return std::string(value);
  return std::nullopt;
}

// Whether the process may take memory enough that the cache never takes
// what the run needs (its index and a record are a few MB at most).
bool memory_to_spare() {
  constexpr rlim_t least = rlim_t{64} << 20;
  for (int limit : {RLIMIT_AS, RLIMIT_DATA}) {
    struct rlimit r {};
    if (::getrlimit(limit, &r) == 0 && r.rlim_cur != RLIM_INFINITY &&
        r.rlim_cur < least)
      return false;
  }
  return true;
}

}  // namespace

std::unique_ptr<CacheFiles> user_cache_files(std::optional<std::string> base) {
  if (!memory_to_spare()) return nullptr;
  if (!base) base = absolute(std::getenv("XDG_CACHE_HOME"));
  if (!base) {
    std::optional<std::string> home = absolute(std::getenv("HOME"));
    if (!home) return nullptr;
    base = *home + (home->back() == '/' ? "" : "/") + ".cache";
  }
  return std::make_unique<PosixCacheFiles>(std::move(*base));
}

}  // namespace mapscan
