#include "os/posix/beneath.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <climits>
#include <string>

#include "os/posix/unique_fd.h"

#if defined(__linux__)
#include <linux/openat2.h>
#include <sys/syscall.h>
#endif

namespace mapscan {

namespace {

#if defined(__linux__) && defined(SYS_openat2) && !defined(MAPSCAN_PORTABLE_FS)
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

}  // namespace

#if defined(MAPSCAN_HAVE_O_PATH)
int reopen(int path_fd, int flags) {
  std::string proc = "/proc/self/fd/" + std::to_string(path_fd);
  return ::open(proc.c_str(), flags | O_CLOEXEC);
}
#endif

int Beneath::open(std::span<const Level> levels, std::string_view name,
                  int flags, mode_t mode) const {
#if defined(__linux__) && defined(SYS_openat2) && !defined(MAPSCAN_PORTABLE_FS)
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
        // A directory is searched into, so that one that may be read but
        // not searched is refused here, as a change into it would be.
        if (path.empty())
          path.push_back('.');  // the start itself
        else if (flags & O_DIRECTORY)
          path += "/.";
      } else if (j == i) {
        errno = ENAMETOOLONG;
        return -1;
      }
      int fd = openat2_beneath(at, path, last ? flags : directory_handle, mode);
      if (fd < 0 && errno == ELOOP && last && path.ends_with("/.")) {
        // A link where the directory was: failed as opening it would.
        path.resize(path.size() - 2);
        fd = openat2_beneath(at, path, flags, mode);
      }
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
  if (!name.empty() && (flags & O_DIRECTORY)) {
    // Searched into, as above: the name itself never through a link.
    const std::string n(name);
    int fd = ::openat(at, n.c_str(), directory_handle | O_NOFOLLOW);
    if (fd < 0) return -1;
    level_fd.reset(fd);
    at = fd;
    name = {};
  }
  std::string n = name.empty() ? std::string(".") : std::string(name);
  return ::openat(at, n.c_str(), flags | O_CLOEXEC, mode);
}

int Beneath::open_directory(std::span<const Level> levels,
                            std::string_view name, int flags) const {
  return open(levels, name, flags | O_DIRECTORY | O_NOFOLLOW);
}

}  // namespace mapscan
