#include "os/posix/fd_ops.h"

#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include "os/posix/getdents.h"
#include "os/write_all.h"

namespace mapscan {

void fail_closing(int fd) {
  int e = errno;
  ::close(fd);
  fail(error_number_for_errno(e));
}

std::optional<EntryKind> examine_entry(int dir_fd, const char* name,
                                       unsigned char type) {
  if (type == DT_REG) return EntryKind::file;
  if (type == DT_DIR) return EntryKind::directory;
  if (type != DT_UNKNOWN && type != DT_LNK) return std::nullopt;
  // Links count as what they point to; anything not a directory or a
  // regular file (FIFOs, devices, sockets, dangling links) is never listed,
  // and neither is a link to a directory.
  struct stat st {};
  if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0)
    return std::nullopt;
  bool link = S_ISLNK(st.st_mode);
  if (link && ::fstatat(dir_fd, name, &st, 0) != 0) return std::nullopt;
  if (S_ISREG(st.st_mode)) return EntryKind::file;
  if (S_ISDIR(st.st_mode) && !link) return EntryKind::directory;
  return std::nullopt;
}

namespace {

// Calls `take(name, type)` for every entry of the directory `fd`, from its
// start; false, with errno set, when reading it fails.
template <class Take>
bool read_directory(int fd, bool read_before, Take take) {
#ifdef MAPSCAN_HAVE_GETDENTS
  // The same descriptor serves the next listing of this directory.
  if (read_before && ::lseek(fd, 0, SEEK_SET) != 0) return false;
  return for_each_dirent(fd, take);
#else
  (void)read_before;
  int own = ::dup(fd);
  if (own < 0) return false;
  DIR* dir = ::fdopendir(own);
  if (!dir) {
    ::close(own);
    return false;
  }
  ::rewinddir(dir);
  for (;;) {
    // readdir tells its end from its failure only through errno, and the
    // examination of an entry may have left errno set.
    errno = 0;
    const dirent* d = ::readdir(dir);
    if (!d) break;
    take(d->d_name, d->d_type);
  }
  int e = errno;
  ::closedir(dir);
  errno = e;
  return e == 0;
#endif
}

// A stat time as a timespec: st_mtim in POSIX, st_mtimespec on macOS.
#ifdef __APPLE__
#define MAPSCAN_STAT_TIME(st, which) (st).st_##which##timespec
#else
#define MAPSCAN_STAT_TIME(st, which) (st).st_##which##tim
#endif

std::int64_t nanoseconds(const timespec& t) {
  return std::int64_t{t.tv_sec} * 1000000000LL + t.tv_nsec;
}

// A megabyte less stored than its size: more than block rounding or a file
// system's own bookkeeping explain.
bool sparse(const struct stat& st) {
  const auto stored = static_cast<std::uint64_t>(st.st_blocks) * 512;
  return stored + (std::uint64_t{1} << 20) <
         static_cast<std::uint64_t>(st.st_size);
}

}  // namespace

DirEntries list_entries(int fd, bool read_before) {
  DirEntries entries;
  // An entry that could not be examined for want of memory is not one to
  // leave out: the listing fails instead.
  int short_of = 0;
  bool ok =
      read_directory(fd, read_before, [&](const char* n, unsigned char t) {
        std::string_view name = n;
        if (name == "." || name == "..") return;
        errno = 0;
        std::optional<EntryKind> kind = examine_entry(fd, n, t);
        if (kind)
          entries.add(name, *kind, name.front() == '.', false);
        else if (lacks_resources(errno))
          short_of = errno;
      });
  if (!ok) fail_errno();
  if (short_of) fail(error_number_for_errno(short_of));
  return entries;
}

Handle open_archive(const Beneath& beneath, std::span<const Level> levels,
                    std::string_view name) {
  int fd = beneath.open_archive(levels, name);
#ifdef POSIX_FADV_SEQUENTIAL  // a hint, where the system takes one
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
  return fd;
}

std::size_t read_all(int fd, std::span<char> into) {
  std::size_t got = 0;
  while (got < into.size()) {
    ssize_t n = ::read(fd, into.data() + got, into.size() - got);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      fail_errno(got);
    }
    got += static_cast<std::size_t>(n);
  }
  return got;
}

void write_file(int fd, std::string_view bytes) {
  std::size_t done = 0;
  if (int e = write_all(fd, bytes, &done))
    fail(error_number_for_errno(e), done);
}

Extent extent_of(int fd, std::uint64_t from) {
#if defined(SEEK_DATA) && defined(SEEK_HOLE)
  // Holes are looked for only in a file that has them, once per stretch of
  // data; the offset is put back, as reads go on from it.
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !sparse(st)) return {from, UINT64_MAX};
  off_t data = ::lseek(fd, static_cast<off_t>(from), SEEK_DATA);
  Extent e{from, UINT64_MAX};
  if (data < 0 && errno == ENXIO) {  // only a hole is left, to the end
    e = {std::max(from, static_cast<std::uint64_t>(st.st_size)), UINT64_MAX};
  } else if (data >= 0) {
    off_t hole = ::lseek(fd, data, SEEK_HOLE);
    e = {static_cast<std::uint64_t>(data),
         hole >= 0 ? static_cast<std::uint64_t>(hole) : UINT64_MAX};
  }
  if (::lseek(fd, static_cast<off_t>(from), SEEK_SET) < 0) fail_errno();
  return e;
#else
  (void)fd;
  return {from, UINT64_MAX};
#endif
}

FileIdentity identity_of(const struct stat& st) {
  return {static_cast<std::uint64_t>(st.st_dev),
          static_cast<std::uint64_t>(st.st_ino),
          static_cast<std::uint64_t>(st.st_size),
          nanoseconds(MAPSCAN_STAT_TIME(st, m)),
          nanoseconds(MAPSCAN_STAT_TIME(st, c)),
          sparse(st)};
}

DirStamp stamp_of(const struct stat& st) {
  return {static_cast<std::uint64_t>(st.st_dev),
          static_cast<std::uint64_t>(st.st_ino),
          static_cast<std::uint64_t>(st.st_nlink),
          static_cast<std::uint64_t>(st.st_size),
          nanoseconds(MAPSCAN_STAT_TIME(st, m)),
          nanoseconds(MAPSCAN_STAT_TIME(st, c))};
}

FileIdentity identify_open(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) fail_errno();
  return identity_of(st);
}

FileIdentity identify_entry(int dir_fd, std::string_view name) {
  const std::string n(name);
  struct stat st {};
  if (::fstatat(dir_fd, n.c_str(), &st, 0) != 0) fail_errno();
  return identity_of(st);
}

}  // namespace mapscan
