#include "os/posix/posix_disk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>

#include "os/failure.h"
#include "os/posix/error_numbers.h"
#include "os/posix/getdents.h"
#include "os/posix/posix_shared_directory.h"
#include "os/posix/unique_fd.h"

namespace mapscan {

namespace {

[[noreturn]] void fail_errno() { fail(error_number_for_errno(errno)); }

// Fails with what errno says, after giving up fd.
[[noreturn]] void fail_closing(int fd) {
  int e = errno;
  ::close(fd);
  fail(error_number_for_errno(e));
}

std::string c_name(std::string_view name) { return std::string(name); }

}  // namespace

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

// A directory held only to return to it: O_PATH where Linux has it (no
// read permission needed), O_SEARCH where the system has that, else a plain
// read-only open.
#if defined(O_PATH)
constexpr int directory_handle = O_PATH | O_DIRECTORY | O_CLOEXEC;
#elif defined(O_SEARCH)
constexpr int directory_handle = O_SEARCH | O_DIRECTORY | O_CLOEXEC;
#else
constexpr int directory_handle = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

// A stat time as a timespec: st_mtim in POSIX, st_mtimespec on macOS.
#ifdef __APPLE__
#define MAPSCAN_STAT_TIME(st, which) (st).st_##which##timespec
#else
#define MAPSCAN_STAT_TIME(st, which) (st).st_##which##tim
#endif

std::int64_t nanoseconds(const timespec& t) {
  return std::int64_t{t.tv_sec} * 1000000000LL + t.tv_nsec;
}

DirStamp stamp_of(const struct stat& st) {
  return {static_cast<std::uint64_t>(st.st_dev),
          static_cast<std::uint64_t>(st.st_ino),
          static_cast<std::uint64_t>(st.st_nlink),
          static_cast<std::uint64_t>(st.st_size),
          nanoseconds(MAPSCAN_STAT_TIME(st, m)),
          nanoseconds(MAPSCAN_STAT_TIME(st, c))};
}

}  // namespace

PosixDisk::PosixDisk() {
  std::unique_ptr<char, decltype(&std::free)> cwd(::getcwd(nullptr, 0),
                                                  &std::free);
  if (!cwd) fail_errno();
  start_path_ = cwd.get();
  start_fd_ = ::open(".", directory_handle);
  if (start_fd_ < 0) fail_errno();
  struct stat st {};
  if (::fstat(start_fd_, &st) != 0) fail_errno();
  start_ = Level::of({}, st);
  beneath_ = Beneath(start_fd_);
  // Unreadable, the start directory fails at its first listing instead.
  set_current(::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
}

PosixDisk::~PosixDisk() {
  if (start_fd_ >= 0) ::close(start_fd_);
  if (current_fd_ >= 0) ::close(current_fd_);
}

void PosixDisk::set_current(int fd, const struct stat* st) {
  if (current_fd_ >= 0) ::close(current_fd_);
  current_fd_ = fd;
  read_before_ = false;
  fresh_stamp_.reset();
  struct stat own {};
  if (!st && fd >= 0 && ::fstat(fd, &own) == 0) st = &own;
  if (st) fresh_stamp_ = stamp_of(*st);
}

std::string PosixDisk::current_directory() {
  std::string path = start_path_;
  for (const Level& level : below_) {
    if (path.back() != '/') path += '/';
    path += level.name;
  }
  return path;
}

void PosixDisk::change_directory(std::string_view name) {
  if (name.empty() || name.find('/') != std::string_view::npos)
    fail(err::path_not_found);
  if (name == ".") return;
  if (name == "..") return go_up();
  UniqueFd dir{beneath_.open_directory(below_, name, O_RDONLY)};
  if (dir.fd < 0) fail_errno();
  struct stat st {};
  if (::fstat(dir.fd, &st) != 0) fail_errno();
  if (::fchdir(dir.fd) != 0) fail_errno();
  below_.push_back(Level::of(c_name(name), st));
  set_current(std::exchange(dir.fd, -1), &st);
}

void PosixDisk::go_up() {
  // The walk never needs to go above where it started, and must not: it
  // would write into directories that are not the user's tree.
  if (below_.empty()) fail(err::path_not_found);
  const Level& expected =
      below_.size() >= 2 ? below_[below_.size() - 2] : start_;
  // By its path from the start, not by "..": a directory moved out of the
  // tree takes its ".." along. Readable, as it is listed next; held only
  // to return there if not.
  const std::span<const Level> parent(below_.data(), below_.size() - 1);
  UniqueFd up{beneath_.open_directory(parent, {}, O_RDONLY)};
  if (up.fd < 0 && !lacks_resources(errno))
    up.fd = beneath_.open_directory(parent, {}, directory_handle);
  // Short of descriptors the walk stays where it is and says so: climbing
  // from the start would fail the same way and look like a moved tree.
  if (up.fd < 0 && lacks_resources(errno)) fail_errno();
  struct stat st {};
  // A removed directory still has its "..", but no links: the way up is
  // then found again from the start directory.
  if (up.fd >= 0 && ::fstat(up.fd, &st) == 0 && st.st_nlink > 0 &&
      expected.is(st) && ::fchdir(up.fd) == 0) {
    below_.pop_back();
    set_current(std::exchange(up.fd, -1), &st);
    return;
  }
  climb_from_start(below_.size() - 1);
}

void PosixDisk::climb_from_start(std::size_t depth) {
  // The deepest level that is still where the walk found it, beneath the
  // start, the start itself at the least. Nothing moves before it is found:
  // a failure for want of descriptors or memory leaves the walk where it
  // was, and only a level gone or moved is passed over.
  std::size_t reached = depth;
  UniqueFd dir;
  for (; reached > 0; --reached) {
    const std::span<const Level> levels(below_.data(), reached);
    dir.fd = beneath_.open_directory(levels, {}, O_RDONLY);
    if (dir.fd < 0 && lacks_resources(errno)) fail_errno();
    struct stat st {};
    if (dir.fd >= 0 && ::fstat(dir.fd, &st) != 0) {
      if (lacks_resources(errno)) fail_errno();
    } else if (dir.fd >= 0 && st.st_nlink > 0 && below_[reached - 1].is(st)) {
      break;
    }
    if (dir.fd >= 0) ::close(std::exchange(dir.fd, -1));
  }
  if (::fchdir(dir.fd >= 0 ? dir.fd : start_fd_) != 0) fail_errno();
  below_.resize(reached);
  set_current(dir.fd >= 0 ? std::exchange(dir.fd, -1)
                          : ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC));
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

DirEntries PosixDisk::list() {
  if (current_fd_ < 0) {  // the directory could not be opened for reading
    int fd = ::open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) fail_errno();
    set_current(fd);
  }
  bool again = std::exchange(read_before_, true);
  return list_entries(current_fd_, again);
}

DirStamp PosixDisk::stamp() {
  // The stamp taken on entering serves the listing that follows at once.
  if (fresh_stamp_) return *std::exchange(fresh_stamp_, std::nullopt);
  struct stat st {};
  if (current_fd_ >= 0 ? ::fstat(current_fd_, &st) != 0 : ::stat(".", &st) != 0)
    fail_errno();
  return stamp_of(st);
}

Handle open_archive(const Beneath& beneath, std::span<const Level> levels,
                    std::string_view name) {
  int fd = beneath.open_archive(levels, name);
#ifdef POSIX_FADV_SEQUENTIAL  // a hint, where the system takes one
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
  return fd;
}

namespace {
// A megabyte less stored than its size: more than block rounding or a file
// system's own bookkeeping explain.
bool sparse(const struct stat& st) {
  const auto stored = static_cast<std::uint64_t>(st.st_blocks) * 512;
  return stored + (std::uint64_t{1} << 20) <
         static_cast<std::uint64_t>(st.st_size);
}
}  // namespace

FileIdentity identity_of(const struct stat& st) {
  return {static_cast<std::uint64_t>(st.st_dev),
          static_cast<std::uint64_t>(st.st_ino),
          static_cast<std::uint64_t>(st.st_size),
          nanoseconds(MAPSCAN_STAT_TIME(st, m)),
          nanoseconds(MAPSCAN_STAT_TIME(st, c)),
          sparse(st)};
}

FileIdentity identify_open(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) fail_errno();
  return identity_of(st);
}

Handle PosixDisk::open_read(std::string_view name) {
  return open_archive(beneath_, below_, name);
}

FileIdentity PosixDisk::identify(Handle h) { return identify_open(h); }

std::optional<FileIdentity> PosixDisk::examine(std::string_view name) {
  // A name of this directory only, and never through a link: what it
  // names there is all that is examined.
  if (current_fd_ < 0 || name.empty() ||
      name.find('/') != std::string_view::npos)
    return std::nullopt;
  const std::string n(name);
  struct stat st {};
  if (::fstatat(current_fd_, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISREG(st.st_mode))
    return std::nullopt;
  return identity_of(st);
}

std::shared_ptr<SharedDirectory> PosixDisk::share_current_directory() {
  // A descriptor of its own, so the two never share a listing's offset.
  int fd = ::openat(current_fd_ >= 0 ? current_fd_ : AT_FDCWD, ".",
                    O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) fail_errno();
  try {
    return std::make_shared<PosixSharedDirectory>(fd, start_fd_, below_);
  } catch (...) {
    ::close(fd);
    throw;
  }
}

Handle PosixDisk::open_write(std::string_view name, WriteMode mode,
                             std::uint64_t& position) {
  fresh_stamp_.reset();  // creating it changes the directory
  struct stat st {};
  int fd = beneath_.open_map_list(below_, name, st);
  // Emptied, a map list is mostly written again as it was: it is then left
  // as it is up to the first byte that differs, and cut there, or at its
  // close. Whenever it is read meanwhile it holds what it held, or the new
  // lines alone; and ext4, which writes out at close a file emptied and
  // written anew, has nothing to write. Only a list that fits in memory
  // and may be read is kept so; another is emptied at once.
  constexpr off_t kept_at_most = 1 << 20;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  Written w{fd, 0, mode == WriteMode::output ? 0 : size, false, {}};
  if (mode == WriteMode::output && st.st_size > 0) {
    // (A list open for writing only cannot be read: pread fails.)
    if (st.st_size <= kept_at_most) {
      try {
        w.old.resize(size);
        if (::pread(fd, w.old.data(), size, 0) == st.st_size) {
          w.same = true;
          w.size = size;
        }
      } catch (const std::bad_alloc&) {
      }
    }
    if (!w.same) {
      w.old = {};
      if (::ftruncate(fd, 0) != 0) fail_closing(fd);
    }
  } else if (mode == WriteMode::append) {
    const off_t at = ::lseek(fd, 0, SEEK_END);
    if (at < 0) fail_closing(fd);
    w.offset = static_cast<std::uint64_t>(at);
  }
  position = w.offset;
  try {
    written_.push_back(std::move(w));
  } catch (...) {
    ::close(fd);
    throw;
  }
  return fd;
}

PosixDisk::Written* PosixDisk::written(Handle h) {
  for (Written& w : written_)
    if (w.fd == h) return &w;
  return nullptr;
}

std::size_t read_all(int fd, std::span<char> into) {
  std::size_t got = 0;
  while (got < into.size()) {
    ssize_t n = ::read(fd, into.data() + got, into.size() - got);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      throw ReadFailure{error_number_for_errno(errno), got};
    }
    got += static_cast<std::size_t>(n);
  }
  return got;
}

std::size_t PosixDisk::read(Handle h, std::span<char> into) {
  return read_all(h, into);
}

bool PosixDisk::write_same(Written& w, std::string_view bytes,
                           std::size_t& done) {
  const std::string_view rest = std::string_view(w.old).substr(w.offset);
  const std::size_t n = std::min(rest.size(), bytes.size());
  done = static_cast<std::size_t>(
      std::mismatch(bytes.begin(), bytes.begin() + n, rest.begin()).first -
      bytes.begin());
  w.offset += done;
  if (done == bytes.size()) return true;
  w.same = false;
  w.old = {};
  const auto at = static_cast<off_t>(w.offset);
  if (::ftruncate(w.fd, at) != 0 || ::lseek(w.fd, at, SEEK_SET) < 0)
    fail_errno();
  w.size = w.offset;
  return false;
}

void PosixDisk::write(Handle h, std::string_view bytes, std::size_t& done) {
  done = 0;
  Written* w = written(h);
  if (w && w->same && write_same(*w, bytes, done)) return;
  while (done < bytes.size()) {
    ssize_t n = ::write(h, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail_errno();
    if (n == 0) fail(err::disk_full);
    done += static_cast<std::size_t>(n);
    if (w) {
      w->offset += static_cast<std::uint64_t>(n);
      w->size = std::max(w->size, w->offset);
    }
  }
}

void PosixDisk::cut(Handle h, std::uint64_t position) {
  // Some file systems refuse even a cut that changes nothing (FAT through
  // FUSE answers EPERM), and a map list is mostly at its length already:
  // known from this program's own writes, else asked of the system.
  Written* w = written(h);
  struct stat st {};
  if (w ? w->size == position
        : ::fstat(h, &st) == 0 &&
              static_cast<std::uint64_t>(st.st_size) == position)
    return;
  if (::ftruncate(h, static_cast<off_t>(position)) != 0) fail_errno();
  if (w) w->size = position;
}

Extent PosixDisk::extent(Handle h, std::uint64_t from) {
#if defined(SEEK_DATA) && defined(SEEK_HOLE)
  // Holes are looked for only in a file that has them, once per stretch of
  // data; the position is put back, as reads go on from it.
  struct stat st {};
  if (::fstat(h, &st) != 0 || !sparse(st)) return {from, UINT64_MAX};
  off_t data = ::lseek(h, static_cast<off_t>(from), SEEK_DATA);
  Extent e{from, UINT64_MAX};
  if (data < 0 && errno == ENXIO) {  // only a hole is left, to the end
    e = {std::max(from, static_cast<std::uint64_t>(st.st_size)), UINT64_MAX};
  } else if (data >= 0) {
    off_t hole = ::lseek(h, data, SEEK_HOLE);
    e = {static_cast<std::uint64_t>(data),
         hole >= 0 ? static_cast<std::uint64_t>(hole) : UINT64_MAX};
  }
  if (::lseek(h, static_cast<off_t>(from), SEEK_SET) < 0) fail_errno();
  return e;
#else
  return Disk::extent(h, from);
#endif
}

void PosixDisk::skip(Handle h, std::uint64_t bytes) {
  if (::lseek(h, static_cast<off_t>(bytes), SEEK_CUR) < 0) fail_errno();
}

void PosixDisk::close(Handle h) {
  std::erase_if(written_, [h](const Written& w) { return w.fd == h; });
  if (::close(h) != 0 && errno != EINTR) fail_errno();
}

}  // namespace mapscan
