#include "os/posix/beneath.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <string>

#include "os/failure.h"
#include "os/posix/error_numbers.h"
#include "os/posix/unique_fd.h"

#if defined(__linux__)
#include <linux/openat2.h>
#include <sys/syscall.h>
#endif

namespace mapscan {

namespace {

#if defined(__linux__) && defined(SYS_openat2)
// Set for good once the kernel says it has no openat2 (before 5.6, or a
// filter that refuses it).
std::atomic<bool> no_openat2{false};

int openat2_beneath(int at, const std::string& path, int flags, mode_t mode) {
  open_how how{};
  how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
  how.mode = (flags & O_CREAT) ? mode : 0;
  how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
  for (;;) {
    long fd = ::syscall(SYS_openat2, at, path.c_str(), &how, sizeof how);
    // The kernel retries a resolution that raced a rename itself, but may
    // give up with EAGAIN.
    if (fd < 0 && (errno == EAGAIN || errno == EINTR)) continue;
    return static_cast<int>(fd);
  }
}
#endif

// Opens `path`, an O_PATH descriptor, anew with `flags`: the same inode,
// found again through the process's own table of descriptors.
int reopen(int path_fd, int flags) {
  std::string proc = "/proc/self/fd/" + std::to_string(path_fd);
  return ::open(proc.c_str(), flags | O_CLOEXEC);
}

[[noreturn]] void refuse() { fail(err::access_refused); }

}  // namespace

int Beneath::open_at(std::span<const Level> levels, std::string_view name,
                     int flags, mode_t mode) const {
#if defined(__linux__) && defined(SYS_openat2)
  if (!stepwise_ && !no_openat2.load(std::memory_order_relaxed)) {
    // Room for one call's path, and some to spare for the kernel.
    constexpr std::size_t one_call = PATH_MAX - 256;
    int at = start_;
    UniqueFd part;
    std::size_t i = 0;
    std::string path;
    for (;;) {
      path.clear();
      std::size_t j = i;
      while (j < levels.size() &&
             path.size() + levels[j].name.size() + 1 < one_call) {
        if (!path.empty()) path += '/';
        path += levels[j++].name;
      }
      const bool last =
          j == levels.size() && path.size() + name.size() + 1 < one_call;
      if (last) {
        if (!name.empty()) {
          if (!path.empty()) path += '/';
          path += name;
        }
        if (path.empty()) path.push_back('.');  // the start itself
      } else if (j == i) {
        errno = ENAMETOOLONG;
        return -1;
      }
      int fd = openat2_beneath(at, path, last ? flags : directory_handle, mode);
      if (fd < 0 && (errno == ENOSYS || errno == E2BIG)) {
        no_openat2 = true;
        break;
      }
      if (last || fd < 0) return fd;
      // A part of a long path: beneath the part before, and the very
      // directory the walk entered there.
      struct stat st {};
      const bool examined = ::fstat(fd, &st) == 0;
      if (!examined || !levels[j - 1].is(st)) {
        const int e = examined ? ENOENT : errno;
        ::close(fd);
        errno = e;
        return -1;
      }
      part.reset(fd);
      at = fd;
      i = j;
    }
  }
#endif
  return open_stepwise(levels, name, flags, mode);
}

int Beneath::open_stepwise(std::span<const Level> levels, std::string_view name,
                           int flags, mode_t mode) const {
  int at = start_;
  UniqueFd level_fd;
  for (const Level& level : levels) {
    int fd = ::openat(at, level.name.c_str(), directory_handle | O_NOFOLLOW);
    if (fd < 0) return -1;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !level.is(st)) {
      ::close(fd);
      errno = ENOENT;  // not the directory the walk entered: gone
      return -1;
    }
    level_fd.reset(fd);
    at = fd;
  }
  std::string n = name.empty() ? std::string(".") : std::string(name);
  return ::openat(at, n.c_str(), flags | O_CLOEXEC, mode);
}

int Beneath::open_directory(std::span<const Level> levels,
                            std::string_view name, int flags) const {
  return open_at(levels, name, flags | O_DIRECTORY | O_NOFOLLOW);
}

int Beneath::open_archive(std::span<const Level> levels,
                          std::string_view name) const {
  constexpr int for_reading = O_RDONLY | O_NONBLOCK | O_NOCTTY;
#if defined(O_PATH)
  // The name itself, a link or not; nothing is opened yet.
  UniqueFd found(open_at(levels, name, O_PATH | O_NOFOLLOW));
  if (found.fd < 0) fail_errno();
  struct stat st {};
  if (::fstat(found.fd, &st) != 0) fail_errno();
  UniqueFd dir;  // the link's directory, where its target is resolved
  std::string target;
  if (S_ISLNK(st.st_mode)) {
    const uid_t link_owner = st.st_uid;
    target.resize(PATH_MAX);  // not on the stack: it may be 32 KB in all
    ssize_t n = ::readlinkat(found.fd, "", target.data(), target.size());
    if (n < 0) fail_errno();
    if (static_cast<std::size_t>(n) >= target.size()) fail(err::bad_file_name);
    target.resize(static_cast<std::size_t>(n));
    dir.reset(open_at(levels, {}, directory_handle));
    if (dir.fd < 0) fail_errno();
    found.reset(::openat(dir.fd, target.c_str(), O_PATH | O_CLOEXEC));
    if (found.fd < 0) fail_errno();
    if (::fstat(found.fd, &st) != 0) fail_errno();
    // A link someone else made to a file of a third owner's is not theirs
    // to hand over: it would copy what only that owner may read into a
    // map list anyone may read.
    if (link_owner != ::geteuid() && link_owner != st.st_uid) refuse();
  }
  if (!S_ISREG(st.st_mode)) refuse();
  int fd = reopen(found.fd, for_reading);
  if (fd < 0 && errno == ENOENT) {
    // No /proc: opened by name again, and checked to be the same file.
    fd = dir.fd >= 0 ? ::openat(dir.fd, target.c_str(), for_reading | O_CLOEXEC)
                     : open_at(levels, name, for_reading | O_NOFOLLOW);
    struct stat again {};
    if (fd >= 0 && (::fstat(fd, &again) != 0 || again.st_dev != st.st_dev ||
                    again.st_ino != st.st_ino)) {
      ::close(fd);
      refuse();
    }
  }
  if (fd < 0) fail_errno();
  return fd;
#else
  // Without O_PATH: never blocking, never taking a terminal, and checked
  // before the first read.
  struct stat link {};
  UniqueFd fd(open_at(levels, name, for_reading | O_NOFOLLOW));
  if (fd.fd < 0 && errno == ELOOP) {
    UniqueFd dir(open_at(levels, {}, directory_handle));
    std::string n(name);
    if (dir.fd < 0 || ::fstatat(dir.fd, n.c_str(), &link, AT_SYMLINK_NOFOLLOW))
      fail_errno();
    fd.reset(::openat(dir.fd, n.c_str(), for_reading | O_CLOEXEC));
  }
  if (fd.fd < 0) fail_errno();
  struct stat st {};
  if (::fstat(fd.fd, &st) != 0) fail_errno();
  if (!S_ISREG(st.st_mode)) refuse();
  if (S_ISLNK(link.st_mode) && link.st_uid != ::geteuid() &&
      link.st_uid != st.st_uid)
    refuse();
  return fd.release();
#endif
}

int Beneath::open_map_list(std::span<const Level> levels, std::string_view name,
                           struct stat& st) const {
  // Readable too where it may be, so that a map list written again the
  // same need not be written at all (see WrittenFiles).
  constexpr int for_writing = O_RDWR | O_NONBLOCK | O_NOCTTY;
  constexpr int write_only = O_WRONLY | O_NONBLOCK | O_NOCTTY;
  // Only a plain file of this directory's own: emptying a device, or a
  // file that is also linked from elsewhere, would destroy what is not ours.
  auto ours = [](const struct stat& s) {
    return S_ISREG(s.st_mode) && s.st_nlink <= 1;
  };
  UniqueFd fd;
#if defined(O_PATH)
  UniqueFd found(open_at(levels, name, O_PATH | O_NOFOLLOW));
  struct stat examined {};
  if (found.fd >= 0) {
    if (::fstat(found.fd, &examined) != 0) fail_errno();
    if (!ours(examined)) refuse();
    for (int flags : {for_writing, write_only}) {
      fd.reset(reopen(found.fd, flags));
      if (fd.fd < 0 && errno == ENOENT)  // no /proc: by name again
        fd.reset(open_at(levels, name, flags | O_NOFOLLOW));
      if (fd.fd >= 0 || errno != EACCES) break;
    }
    if (fd.fd < 0) fail_errno();
  } else if (errno != ENOENT) {
    fail_errno();
  }
#else
  fd.reset(open_at(levels, name, for_writing | O_NOFOLLOW));
  if (fd.fd < 0 && errno == EACCES)
    fd.reset(open_at(levels, name, write_only | O_NOFOLLOW));
#endif
  // Missing: made new, and so nobody else's.
  if (fd.fd < 0 && errno == ENOENT)
    fd.reset(open_at(levels, name, for_writing | O_CREAT | O_EXCL | O_NOFOLLOW,
                     0666));
  if (fd.fd < 0) fail_errno();
  // And again once open: a link made meanwhile, or another file put in its
  // place, is not written either.
  if (::fstat(fd.fd, &st) != 0) fail_errno();
  if (!ours(st)) refuse();
#if defined(O_PATH)
  if (found.fd >= 0 &&
      (st.st_dev != examined.st_dev || st.st_ino != examined.st_ino))
    refuse();
#endif
  return fd.release();
}

}  // namespace mapscan
