#include "os/posix/posix_map_list.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <new>
#include <string>
#include <utility>

#include "os/posix/error_numbers.h"
#include "os/posix/unique_fd.h"
#include "os/write_all.h"

namespace mapscan {

namespace {

[[noreturn]] void refuse() { fail(err::access_refused); }

// Fails with what errno says, after giving up fd.
[[noreturn]] void fail_closing(int fd) {
  int e = errno;
  ::close(fd);
  fail(error_number_for_errno(e));
}

// Only a plain file of this directory's own: emptying a device, or a file
// that is also linked from elsewhere, would destroy what is not ours.
bool ours(const struct stat& s) {
  return S_ISREG(s.st_mode) && s.st_nlink <= 1;
}

}  // namespace

OpenedMapList open_map_list(const Beneath& beneath,
                            std::span<const Level> levels,
                            std::string_view name, WriteMode mode) {
  // Readable too where it may be, so that a map list written again the
  // same need not be written at all.
  constexpr int for_writing = O_RDWR | O_NONBLOCK | O_NOCTTY;
  constexpr int write_only = O_WRONLY | O_NONBLOCK | O_NOCTTY;
  UniqueFd fd;
  struct stat st {};
  // Opened as the very inode examined: what was examined is what it is.
  bool examined_is_open = false;
#if defined(MAPSCAN_HAVE_O_PATH)
  UniqueFd found(beneath.open(levels, name, O_PATH | O_NOFOLLOW));
  if (found.fd >= 0) {
    if (::fstat(found.fd, &st) != 0) fail_errno();
    if (!ours(st)) refuse();
    for (int flags : {for_writing, write_only}) {
      fd.reset(reopen(found.fd, flags));
      examined_is_open = fd.fd >= 0;
      if (fd.fd < 0 && errno == ENOENT)  // no /proc: by name again
        fd.reset(beneath.open(levels, name, flags | O_NOFOLLOW));
      if (fd.fd >= 0 || errno != EACCES) break;
    }
    if (fd.fd < 0) fail_errno();
  } else if (errno != ENOENT) {
    fail_errno();
  }
  const struct stat examined = st;
#else
  // Without O_PATH: examined by name first, so that what is plainly not
  // ours is not even opened; checked again once open.
  {
    UniqueFd dir(beneath.open(levels, {}, directory_handle));
    if (dir.fd < 0) fail_errno();
    const std::string n(name);
    if (::fstatat(dir.fd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0) {
      if (!ours(st)) refuse();
    } else if (errno != ENOENT) {
      fail_errno();
    }
  }
  fd.reset(beneath.open(levels, name, for_writing | O_NOFOLLOW));
  if (fd.fd < 0 && errno == EACCES)
    fd.reset(beneath.open(levels, name, write_only | O_NOFOLLOW));
#endif
  // Missing: made new, and so nobody else's.
  bool created = false;
  if (fd.fd < 0 && errno == ENOENT) {
    fd.reset(beneath.open(levels, name,
                          for_writing | O_CREAT | O_EXCL | O_NOFOLLOW, 0666));
    created = fd.fd >= 0;
  }
  if (fd.fd < 0) fail_errno();
  // And again once open where it was opened by name: a link made
  // meanwhile, or another file put in its place, is not written either.
  if (!examined_is_open) {
    if (::fstat(fd.fd, &st) != 0) fail_errno();
    if (!ours(st)) refuse();
#if defined(MAPSCAN_HAVE_O_PATH)
    if (found.fd >= 0 &&
        (st.st_dev != examined.st_dev || st.st_ino != examined.st_ino))
      refuse();
#endif
  }
  const int taken = fd.release();
  return {std::make_unique<PosixMapList>(taken, st, mode), created};
}

PosixMapList::PosixMapList(int fd, const struct stat& st, WriteMode mode)
    : fd_(fd) {
  // Only a list that fits in memory and may be read is kept while the same
  // (a list open for writing only cannot be read: pread fails); another is
  // emptied at once.
  constexpr off_t kept_at_most = 1 << 20;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  size_ = mode == WriteMode::output ? 0 : size;
  if (mode == WriteMode::output && st.st_size > 0) {
    if (st.st_size <= kept_at_most) {
      try {
        old_.resize(size);
        if (::pread(fd, old_.data(), size, 0) == st.st_size) {
          same_ = true;
          size_ = size;
        }
      } catch (const std::bad_alloc&) {
      }
    }
    if (!same_) {
      old_ = {};
      if (::ftruncate(fd, 0) != 0) fail_closing(fd);
    }
  } else if (mode == WriteMode::append) {
    const off_t at = ::lseek(fd, 0, SEEK_END);
    if (at < 0) fail_closing(fd);
    offset_ = static_cast<std::uint64_t>(at);
  }
  start_ = offset_;
}

PosixMapList::~PosixMapList() {
  if (fd_ >= 0) ::close(fd_);
}

bool PosixMapList::write_same(std::string_view bytes, std::size_t& done) {
  const std::string_view rest = std::string_view(old_).substr(offset_);
  const std::size_t n = std::min(rest.size(), bytes.size());
  done = static_cast<std::size_t>(
      std::mismatch(bytes.begin(), bytes.begin() + n, rest.begin()).first -
      bytes.begin());
  offset_ += done;
  if (done == bytes.size()) return true;
  same_ = false;
  old_ = {};
  const auto at = static_cast<off_t>(offset_);
  if (::ftruncate(fd_, at) != 0 || ::lseek(fd_, at, SEEK_SET) < 0)
    fail_errno(done);
  size_ = offset_;
  return false;
}

void PosixMapList::write(std::string_view bytes) {
  std::size_t same = 0;
  if (same_ && write_same(bytes, same)) return;
  std::size_t done = 0;
  const int e = write_all(fd_, bytes.substr(same), &done);
  offset_ += done;
  size_ = std::max(size_, offset_);
  if (e) fail(error_number_for_errno(e), same + done);
}

void PosixMapList::cut(std::uint64_t position) {
  if (size_ == position) return;
  if (::ftruncate(fd_, static_cast<off_t>(position)) != 0) fail_errno();
  size_ = position;
}

void PosixMapList::close() {
  if (::close(std::exchange(fd_, -1)) != 0 && errno != EINTR) fail_errno();
}

}  // namespace mapscan
