#include "os/posix/posix_map_list.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <utility>

#include "os/failure.h"
#include "os/posix/error_numbers.h"
#include "os/posix/file_stat.h"
#include "os/posix/read_at.h"
#include "os/posix/unique_fd.h"

namespace mapscan {

namespace {

// Only a plain file of this directory's own: emptying a device, or a file
// that is also linked from elsewhere, would destroy what is not ours; nor
// standard output or error, which the lines and the messages are written to.
void check_ours(const struct stat& s, const StandardFiles& standard) {
  auto is = [&](const std::optional<FileKey>& key) {
    return key && s.st_dev == key->device && s.st_ino == key->inode;
  };
  if (is(standard.output)) refuse(Refusal::list_is_output);
  if (is(standard.errors)) refuse(Refusal::list_is_errors);
  if (S_ISLNK(s.st_mode)) refuse(Refusal::list_link);
  if (S_ISDIR(s.st_mode)) refuse(Refusal::list_directory);
  if (!S_ISREG(s.st_mode)) refuse(Refusal::list_not_regular);
  if (s.st_nlink > 1) refuse(Refusal::list_other_links);
}

}  // namespace

OpenedMapList open_map_list(const Beneath& beneath,
                            std::span<const Level> levels,
                            std::string_view name,
                            const StandardFiles& standard) {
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
    check_ours(st, standard);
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
      check_ours(st, standard);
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
    check_ours(st, standard);
#if defined(MAPSCAN_HAVE_O_PATH)
    if (found.fd >= 0 &&
        (st.st_dev != examined.st_dev || st.st_ino != examined.st_ino))
      refuse(Refusal::list_replaced);
#endif
  }
  const int taken = fd.release();
  return {std::make_unique<PosixMapList>(taken, st), created};
}

PosixMapList::PosixMapList(int fd, const struct stat& st)
    : fd_(fd), size_(static_cast<std::uint64_t>(st.st_size)), opened_(st) {}

bool PosixMapList::unchanged() {
  // A write or cut moves the times; a link, a rename or a removal the
  // change time and the link count. What it changed itself is not asked.
  struct stat now {};
  if (written_ || ::fstat(fd_, &now) != 0) return false;
  const FileIdentity a = identity_of(now), b = identity_of(opened_);
  return a.device == b.device && a.inode == b.inode && a.size == b.size &&
         a.modified_ns == b.modified_ns && a.changed_ns == b.changed_ns &&
         now.st_nlink == opened_.st_nlink;
}

PosixMapList::~PosixMapList() {
  if (fd_ >= 0) ::close(fd_);
}

std::size_t PosixMapList::read_at(std::uint64_t offset, std::span<char> into) {
  return mapscan::read_at(fd_, offset, into);
}

void PosixMapList::write_at(std::uint64_t offset, std::string_view bytes) {
  written_ = true;
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::pwrite(fd_, bytes.data() + done, bytes.size() - done,
                               static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail_errno(done);
    if (n == 0) fail(err::disk_full, done);
    done += static_cast<std::size_t>(n);
  }
}

void PosixMapList::cut(std::uint64_t size) {
  written_ = true;
  if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) fail_errno();
}

void PosixMapList::close() {
  if (::close(std::exchange(fd_, -1)) != 0 && errno != EINTR) fail_errno();
}

}  // namespace mapscan
