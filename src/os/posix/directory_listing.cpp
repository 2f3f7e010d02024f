#include "os/posix/directory_listing.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string_view>

#include "os/posix/error_numbers.h"
#include "os/posix/getdents.h"

namespace mapscan {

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
#if defined(MAPSCAN_HAVE_GETDENTS) && !defined(MAPSCAN_PORTABLE_FS)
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
  if (short_of) throw Failure{error_number_for_errno(short_of), 0, short_of};
  return entries;
}

}  // namespace mapscan
