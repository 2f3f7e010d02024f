#include "os/posix/posix_archive_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <utility>

#include "os/posix/error_numbers.h"
#include "os/posix/examined_file.h"
#include "os/posix/file_stat.h"
#include "os/posix/positioned_io.h"
#include "os/posix/unique_fd.h"

namespace mapscan {

namespace {

// The file opened is the one `st` says, as examined before its open.
int open_examined(const Beneath& beneath, std::span<const Level> levels,
                  std::string_view name, struct stat& st) {
  ExaminedFile file(beneath, levels, name, Refusal::archive_replaced);
  if (!file.examine()) fail_errno();
  if (S_ISLNK(file.stat().st_mode)) {
    const uid_t link_owner = file.stat().st_uid;
    file.follow();
    // A link someone else made to a file of a third owner's is not theirs
    // to hand over: it would copy what only that owner may read into a
    // map list anyone may read.
    if (link_owner != ::geteuid() && link_owner != file.stat().st_uid)
      refuse(Refusal::archive_foreign_link);
  }
  // What is plainly no regular file is not even opened; then never
  // blocking, never taking a terminal.
  if (!S_ISREG(file.stat().st_mode)) refuse(Refusal::archive_not_regular);
  const int fd = file.open(O_RDONLY | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) fail_errno();
  st = file.stat();
  return fd;
}

}  // namespace

std::unique_ptr<ArchiveFile> open_archive(const Beneath& beneath,
                                          std::span<const Level> levels,
                                          std::string_view name) {
  struct stat st {};
  UniqueFd fd(open_examined(beneath, levels, name, st));
  const FileIdentity examined = identity_of(st);
#ifdef POSIX_FADV_SEQUENTIAL  // a hint, where the system takes one
  // Not worth a call for what a few reads take whole.
  if (examined.size >= PosixArchiveFile::hinted_from)
    ::posix_fadvise(fd.fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
  auto file = std::make_unique<PosixArchiveFile>(fd.fd, examined);
  fd.release();
  return file;
}

PosixArchiveFile::~PosixArchiveFile() {
  if (fd_ >= 0) ::close(fd_);
}

std::size_t PosixArchiveFile::read(std::span<char> into) {
  // Short at the size the file had when it was examined: its end, with no
  // call to hear it (one that grew since is read on by the next read).
  try {
    const std::size_t got = mapscan::read_at(fd_, position_, into, size_);
    position_ += got;
    return got;
  } catch (const Failure& f) {
    position_ += f.done;
    throw;
  }
}

std::size_t PosixArchiveFile::read_at(std::uint64_t offset,
                                      std::span<char> into) {
  return mapscan::read_at(fd_, offset, into, size_);
}

FileIdentity PosixArchiveFile::identify() {
  struct stat st {};
  if (::fstat(fd_, &st) != 0) fail_errno();
  return identity_of(st);
}

// Linux's cachestat (6.5 on): what of a file is in the page cache, and how
// much of it is dirty (none where the call is missing: not known). Its number
// is the same on every architecture but alpha; headers older than the call lack
// it.
#if defined(__linux__) && !defined(__alpha__)
namespace {
struct CacheRange {
  std::uint64_t offset, length;
};
struct CacheStat {
  std::uint64_t cached, dirty, writeback, evicted, recently_evicted;
};
constexpr long cachestat_call = 451;
}  // namespace
#endif

bool PosixArchiveFile::settled() {
#if defined(__linux__) && !defined(__alpha__)
  // Pages just written (a file copied in) are not written back here: the
  // run would wait for what the kernel does anyway. A later run keeps it,
  // once they were.
  CacheRange whole{0, 0};  // a length of 0: to the end
  CacheStat st{};
  if (::syscall(cachestat_call, fd_, &whole, &st, 0) == 0) return st.dirty == 0;
  // Told only of files one owns or may write (Linux 6.14 on), or not at
  // all: written back instead, which protects every page again.
  if (errno != EPERM && errno != ENOSYS) return false;
#endif
  return ::fdatasync(fd_) == 0;
}

bool PosixArchiveFile::cached() {
#if defined(__linux__) && !defined(__alpha__)
  CacheRange whole{0, 0};
  CacheStat st{};
  if (::syscall(cachestat_call, fd_, &whole, &st, 0) != 0) return false;
  const long page = ::sysconf(_SC_PAGESIZE);
  if (page <= 0) return false;
  const std::uint64_t pages = (size_ + static_cast<std::uint64_t>(page) - 1) /
                              static_cast<std::uint64_t>(page);
  return st.cached >= pages - pages / 16;
#else
  return false;
#endif
}

Extent PosixArchiveFile::extent(std::uint64_t from) {
#if defined(SEEK_DATA) && defined(SEEK_HOLE)
  // Holes are looked for only in a file that has them, once per stretch of
  // data (reads name their offsets: the descriptor's own is free to move).
  // One not sparse when it was examined is read whole: a hole made since
  // reads as zeros all the same.
  if (!sparse_) return {from, UINT64_MAX};
  struct stat st {};
  if (::fstat(fd_, &st) != 0 || !identity_of(st).sparse)
    return {from, UINT64_MAX};
  off_t data = ::lseek(fd_, static_cast<off_t>(from), SEEK_DATA);
  Extent e{from, UINT64_MAX};
  if (data < 0 && errno == ENXIO) {  // only a hole is left, to the end
    e = {std::max(from, static_cast<std::uint64_t>(st.st_size)), UINT64_MAX};
  } else if (data >= 0) {
    off_t hole = ::lseek(fd_, data, SEEK_HOLE);
    e = {static_cast<std::uint64_t>(data),
         hole >= 0 ? static_cast<std::uint64_t>(hole) : UINT64_MAX};
  }
  return e;
#else
  return {from, UINT64_MAX};
#endif
}

void PosixArchiveFile::skip(std::uint64_t bytes) { position_ += bytes; }

void PosixArchiveFile::close() {
  // The descriptor is gone whatever close says (EINTR included).
  if (::close(std::exchange(fd_, -1)) != 0 && errno != EINTR) fail_errno();
}

}  // namespace mapscan
