#include "os/posix/posix_archive_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <string>
#include <utility>

#include "os/posix/error_numbers.h"
#include "os/posix/file_stat.h"
#include "os/posix/unique_fd.h"

namespace mapscan {

namespace {

// The file opened is the one `st` says, as examined before its open.
int open_examined(const Beneath& beneath, std::span<const Level> levels,
                  std::string_view name, struct stat& st) {
  constexpr int for_reading = O_RDONLY | O_NONBLOCK | O_NOCTTY;
#if defined(MAPSCAN_HAVE_O_PATH)
  // The name itself, a link or not; nothing is opened yet.
  UniqueFd found(beneath.open(levels, name, O_PATH | O_NOFOLLOW));
  if (found.fd < 0) fail_errno();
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
    dir.reset(beneath.open(levels, {}, directory_handle));
    if (dir.fd < 0) fail_errno();
    found.reset(::openat(dir.fd, target.c_str(), O_PATH | O_CLOEXEC));
    if (found.fd < 0) fail_errno();
    if (::fstat(found.fd, &st) != 0) fail_errno();
    // A link someone else made to a file of a third owner's is not theirs
    // to hand over: it would copy what only that owner may read into a
    // map list anyone may read.
    if (link_owner != ::geteuid() && link_owner != st.st_uid)
      refuse(Refusal::archive_foreign_link);
  }
  if (!S_ISREG(st.st_mode)) refuse(Refusal::archive_not_regular);
  int fd = reopen(found.fd, for_reading);
  if (fd < 0 && errno == ENOENT) {
    // No /proc: opened by name again, and checked to be the same file.
    fd = dir.fd >= 0 ? ::openat(dir.fd, target.c_str(), for_reading | O_CLOEXEC)
                     : beneath.open(levels, name, for_reading | O_NOFOLLOW);
    struct stat again {};
    if (fd >= 0 && (::fstat(fd, &again) != 0 || again.st_dev != st.st_dev ||
                    again.st_ino != st.st_ino)) {
      ::close(fd);
      refuse(Refusal::archive_replaced);
    }
  }
  if (fd < 0) fail_errno();
  return fd;
#else
  // Without O_PATH: examined by name first, so that what is plainly no
  // regular file is not even opened; then never blocking, never taking a
  // terminal, and checked to be what was examined before the first read.
  UniqueFd dir(beneath.open(levels, {}, directory_handle));
  if (dir.fd < 0) fail_errno();
  const std::string n(name);
  struct stat link {};
  if (::fstatat(dir.fd, n.c_str(), &link, AT_SYMLINK_NOFOLLOW) != 0)
    fail_errno();
  const bool is_link = S_ISLNK(link.st_mode);
  st = link;
  if (is_link && ::fstatat(dir.fd, n.c_str(), &st, 0) != 0) fail_errno();
  if (!S_ISREG(st.st_mode)) refuse(Refusal::archive_not_regular);
  if (is_link && link.st_uid != ::geteuid() && link.st_uid != st.st_uid)
    refuse(Refusal::archive_foreign_link);
  UniqueFd fd(::openat(dir.fd, n.c_str(),
                       for_reading | O_CLOEXEC | (is_link ? 0 : O_NOFOLLOW)));
  if (fd.fd < 0) fail_errno();
  struct stat again {};
  if (::fstat(fd.fd, &again) != 0) fail_errno();
  if (!S_ISREG(again.st_mode) || again.st_dev != st.st_dev ||
      again.st_ino != st.st_ino)
    refuse(Refusal::archive_replaced);
  st = again;
  return fd.release();
#endif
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
  std::size_t got = 0;
  while (got < into.size()) {
    ssize_t n = ::read(fd_, into.data() + got, into.size() - got);
    if (n == 0) break;
    if (n < 0) {
      if (errno == EINTR) continue;
      fail_errno(got);
    }
    got += static_cast<std::size_t>(n);
    position_ += static_cast<std::uint64_t>(n);
    // Short at the size the file had when it was examined: its end, with
    // no call to hear it (one that grew since is read on by the next read).
    if (position_ >= size_) break;
  }
  return got;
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

Extent PosixArchiveFile::extent(std::uint64_t from) {
#if defined(SEEK_DATA) && defined(SEEK_HOLE)
  // Holes are looked for only in a file that has them, once per stretch of
  // data; the offset is put back, as reads go on from it.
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
  if (::lseek(fd_, static_cast<off_t>(from), SEEK_SET) < 0) fail_errno();
  return e;
#else
  return {from, UINT64_MAX};
#endif
}

void PosixArchiveFile::skip(std::uint64_t bytes) {
  if (::lseek(fd_, static_cast<off_t>(bytes), SEEK_CUR) < 0) fail_errno();
  position_ += bytes;
}

void PosixArchiveFile::close() {
  // The descriptor is gone whatever close says (EINTR included).
  if (::close(std::exchange(fd_, -1)) != 0 && errno != EINTR) fail_errno();
}

}  // namespace mapscan
