#include "os/posix/posix_disk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

#include "os/posix/fd_ops.h"
#include "os/posix/posix_directory.h"
#include "os/posix/unique_fd.h"

namespace mapscan {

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
  set_current(::open(".", readable_directory));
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
  below_.push_back(Level::of(std::string(name), st));
  set_current(dir.release(), &st);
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
    set_current(up.release(), &st);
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
    dir.reset();
  }
  if (::fchdir(dir.fd >= 0 ? dir.fd : start_fd_) != 0) fail_errno();
  below_.resize(reached);
  set_current(dir.fd >= 0 ? dir.release() : ::open(".", readable_directory));
}

DirEntries PosixDisk::list() {
  if (current_fd_ < 0) {  // the directory could not be opened for reading
    int fd = ::open(".", readable_directory);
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

Handle PosixDisk::open_read(std::string_view name) {
  return open_archive(beneath_, below_, name);
}

std::size_t PosixDisk::read(Handle h, std::span<char> into) {
  return read_all(h, into);
}

FileIdentity PosixDisk::identify(Handle h) { return identify_open(h); }

int PosixDisk::here() const {
  return current_fd_ >= 0 ? current_fd_ : AT_FDCWD;
}

FileIdentity PosixDisk::identify(std::string_view name) {
  return identify_entry(here(), name);
}

std::shared_ptr<Directory> PosixDisk::open_directory(std::string_view name) {
  return PosixDirectory::open(start_fd_, below_, name);
}

void PosixDisk::close(Handle h) {
  written_.forget(h);
  if (::close(h) != 0 && errno != EINTR) fail_errno();
}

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

std::shared_ptr<Directory> PosixDisk::share_current_directory() {
  // A descriptor of its own, so the two never share a listing's offset.
  UniqueFd fd{::openat(here(), ".", readable_directory)};
  if (fd.fd < 0) fail_errno();
  auto shared = std::make_shared<PosixDirectory>(fd.fd, start_fd_, below_);
  fd.release();
  return shared;
}

Handle PosixDisk::open_write(std::string_view name, WriteMode mode,
                             std::uint64_t& position) {
  fresh_stamp_.reset();  // creating it changes the directory
  struct stat st {};
  int fd = beneath_.open_map_list(below_, name, st);
  position = written_.open(fd, st, mode);
  return fd;
}

void PosixDisk::write(Handle h, std::string_view bytes) {
  written_.write(h, bytes);
}

void PosixDisk::cut(Handle h, std::uint64_t position) {
  written_.cut(h, position);
}

Extent PosixDisk::extent(Handle h, std::uint64_t from) {
  return extent_of(h, from);
}

void PosixDisk::skip(Handle h, std::uint64_t bytes) {
  if (::lseek(h, static_cast<off_t>(bytes), SEEK_CUR) < 0) fail_errno();
}

}  // namespace mapscan
