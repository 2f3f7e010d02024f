/*
 * Fixes which inode a name means before opening it, st_ carrying that identity from examine or
 * follow to checked. Through O_PATH the descriptor found_ holds the inode, so reopen needs no
 * comparison; an open by name goes through checked. follow and open use the descriptors examine
 * left.
 */
#include "os/posix/examined_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <climits>

#include "os/failure.h"
#include "os/posix/error_numbers.h"
#include "os/posix/file_stat.h"

namespace mapscan {

bool ExaminedFile::examine() {
#if defined(MAPSCAN_HAVE_O_PATH)
  // Nothing is opened yet: an O_PATH descriptor reads no byte.
  found_.reset(beneath_.open(levels_, name_, O_PATH | O_NOFOLLOW));
  if (found_.fd < 0) return false;
  if (::fstat(found_.fd, &st_) != 0) fail_errno();
#else
  dir_.reset(beneath_.open(levels_, {}, directory_handle));
  if (dir_.fd < 0) fail_errno();
  if (::fstatat(dir_.fd, name_.c_str(), &st_, AT_SYMLINK_NOFOLLOW) != 0)
    return false;
#endif
  return true;
}

void ExaminedFile::follow() {
#if defined(MAPSCAN_HAVE_O_PATH)
  target_.resize(PATH_MAX);  // not on the stack: it may be 32 KB in all
  // The empty path reads the link found_ holds, whatever its name means by now.
  const ssize_t n = ::readlinkat(found_.fd, "", target_.data(), target_.size());
  if (n < 0) fail_errno();
  // readlinkat cuts a long target without an error, so a full buffer counts as too long: with 4096
  // bytes, 4095 pass.
  if (static_cast<std::size_t>(n) >= target_.size()) fail(err::bad_file_name);
  target_.resize(static_cast<std::size_t>(n));
  dir_.reset(beneath_.open(levels_, {}, directory_handle));
  if (dir_.fd < 0) fail_errno();
  found_.reset(::openat(dir_.fd, target_.c_str(), O_PATH | O_CLOEXEC));
  if (found_.fd < 0) fail_errno();
  if (::fstat(found_.fd, &st_) != 0) fail_errno();
#else
  if (::fstatat(dir_.fd, name_.c_str(), &st_, 0) != 0) fail_errno();
#endif
  followed_ = true;
}

int ExaminedFile::open(int flags) {
  reopened_ = false;
#if defined(MAPSCAN_HAVE_O_PATH)
  const int fd = reopen(found_.fd, flags);
  // Only ENOENT leads to the open by name; another error, such as EACCES, goes back to the caller.
  if (fd >= 0 || errno != ENOENT) {
    reopened_ = fd >= 0;
    return fd;
  }
  // No /proc: by name again.
  return checked(followed_
                     ? ::openat(dir_.fd, target_.c_str(), flags | O_CLOEXEC)
                     : beneath_.open(levels_, name_, flags | O_NOFOLLOW));
#else
  return checked(::openat(dir_.fd, name_.c_str(),
                          flags | O_CLOEXEC | (followed_ ? 0 : O_NOFOLLOW)));
#endif
}

int ExaminedFile::checked(int fd) {
  if (fd < 0) return fd;
  // Closes the descriptor if fstat fails or refuse throws; release hands it to the caller.
  UniqueFd held(fd);
  struct stat now {};
  if (::fstat(fd, &now) != 0) fail_errno();
  if (!identity_of(now).same_inode(identity_of(st_))) refuse(replaced_);
  st_ = now;
  return held.release();
}

}  // namespace mapscan
