#include "os/posix/posix_disk.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <utility>

#include "os/map_list_read_ahead.h"
#include "os/plain_name.h"
#include "os/posix/error_numbers.h"
#include "os/posix/file_stat.h"
#include "os/posix/posix_map_list.h"
#include "os/posix/unique_fd.h"

namespace mapscan {

PosixDisk::PosixDisk() {
  std::unique_ptr<char, decltype(&std::free)> cwd(::getcwd(nullptr, 0),
                                                  &std::free);
  if (!cwd) fail_errno();
  start_path_ = cwd.get();
  for (auto [fd, key] : {std::pair{STDOUT_FILENO, &standard_.output},
                         std::pair{STDERR_FILENO, &standard_.errors}}) {
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode))
      *key = FileKey{st.st_dev, st.st_ino};
  }
  // Unreadable, the start directory fails at its first listing instead.
  bool readable = true;
  UniqueFd fd{::open(".", readable_directory)};
  if (fd.fd < 0) {
    readable = false;
    fd.reset(::open(".", directory_handle));
  }
  if (fd.fd < 0) fail_errno();
  struct stat st {};
  if (::fstat(fd.fd, &st) == 0) start_key_ = identity_of(st);
  start_ = std::make_shared<PosixDirectory>(fd.fd, readable, fd.fd,
                                            std::vector<Level>{});
  fd.release();
  current_ = start_;
}

std::span<const Level> PosixDisk::levels() const {
  std::span<const Level> all(current_->levels());
  return pending_ ? all.first(all.size() - 1) : all;
}

std::string PosixDisk::current_directory() {
  std::string path = start_path_;
  for (const Level& level : levels()) {
    if (path.back() != '/') path += '/';
    path += level.name;
  }
  return path;
}

std::string PosixDisk::path_of(std::string_view name) {
  std::string path = current_directory();
  if (path.back() != '/') path += '/';
  return path.append(name);
}

void PosixDisk::arrived(const struct stat* st) {
  owners_readable_.clear();
  fresh_stamp_.reset();
  if (st) fresh_stamp_ = stamp_of(*st);
  fresh_uses_ = 2;
}

void PosixDisk::move_to(std::shared_ptr<PosixDirectory> dir,
                        const struct stat* st, const std::vector<Level>& from) {
  current_ = std::move(dir);
  arrived(st);
  left_.clear();
  for (std::size_t i = current_->levels().size(); i < from.size(); ++i) {
    if (!left_.empty()) left_ += '/';
    left_ += from[i].name;
  }
}

void PosixDisk::change_directory(std::string_view name) {
  if (!is_plain_name(name)) fail(err::path_not_found);
  if (name == ".") return;
  settle();
  if (name == "..") return go_up();
  struct stat st {};
  auto dir = PosixDirectory::open(start_->fd(), current_->levels(), name, st);
  current_ = std::move(dir);
  arrived(&st);
}

void PosixDisk::go_up() {
  // The walk never needs to go above where it started, and must not: it
  // would write into directories that are not the user's tree.
  const std::vector<Level>& from = current_->levels();
  if (from.empty()) fail(err::path_not_found);
  std::shared_ptr<PosixDirectory> keep = current_;  // `from` is its
  if (from.size() == 1) return move_to(start_, nullptr, from);
  // By its path from the start, not by "..": a directory moved out of the
  // tree takes its ".." along. Readable, as it is listed next; held only
  // to pass through if not.
  const std::span<const Level> parent(from.data(), from.size() - 1);
  const Beneath beneath(start_->fd());
  bool readable = true;
  UniqueFd up{beneath.open_directory(parent, {}, O_RDONLY)};
  if (up.fd < 0 && !lacks_resources(errno)) {
    readable = false;
    up.fd = beneath.open_directory(parent, {}, directory_handle);
  }
  // Short of descriptors the walk stays where it is and says so: climbing
  // from the start would fail the same way and look like a moved tree.
  if (up.fd < 0 && lacks_resources(errno)) fail_errno();
  struct stat st {};
  // A removed directory still has its "..", but no links: the way up is
  // then found again from the start directory.
  if (up.fd >= 0 && ::fstat(up.fd, &st) == 0 && st.st_nlink > 0 &&
      parent.back().is(st)) {
    auto dir = std::make_shared<PosixDirectory>(
        up.fd, readable, start_->fd(),
        std::vector<Level>(parent.begin(), parent.end()));
    up.release();
    return move_to(std::move(dir), &st, from);
  }
  climb_from_start(from.size() - 1);
}

void PosixDisk::climb(const DirStamp& listed) {
  settle();
  const std::vector<Level>& from = current_->levels();
  // Up to the start there is nothing to check: it is held.
  if (from.size() < 2) return go_up();
  owners_readable_.clear();
  fresh_stamp_.reset();
  left_ = from.back().name;
  pending_ = listed;
}

bool PosixDisk::enter(std::string_view name) {
  if (!pending_ || !is_plain_name(name) || name == "." || name == "..") {
    change_directory(name);
    return true;
  }
  const std::span<const Level> parent = levels();
  struct stat st {};
  std::shared_ptr<PosixDirectory> dir;
  try {
    dir = PosixDirectory::open(start_->fd(), parent, name, st);
  } catch (const Failure&) {
    // Whether it failed as it would below the parent is for the climb to
    // say first.
  }
  // Opened by the parent's path beneath the start, its ".." is the parent
  // that path leads to now: the one listed, unchanged, or the climb was
  // wrong. Removed, it would have no links.
  struct stat up {};
  if (dir && ::fstatat(dir->fd(), "..", &up, AT_SYMLINK_NOFOLLOW) == 0 &&
      up.st_nlink > 0 && parent.back().is(up) && stamp_of(up) == *pending_) {
    pending_.reset();
    current_ = std::move(dir);
    arrived(&st);
    return true;
  }
  dir.reset();
  if (!finish_climb()) return false;
  change_directory(name);
  return true;
}

bool PosixDisk::settle() { return !pending_ || finish_climb(); }

bool PosixDisk::finish_climb() {
  const DirStamp listed = *pending_;
  const std::size_t parent = current_->levels().size() - 1;
  pending_.reset();
  try {
    go_up();
  } catch (...) {
    pending_ = listed;
    throw;
  }
  if (depth() != parent || !fresh_stamp_ || *fresh_stamp_ != listed)
    return false;
  // Its listing was taken already; what is left is the scan's.
  fresh_uses_ = 1;
  return true;
}

void PosixDisk::climb_from_start(std::size_t depth) {
  // The deepest level that is still where the walk found it, beneath the
  // start, the start itself at the least. Nothing moves before it is found:
  // a failure for want of descriptors or memory leaves the walk where it
  // was, and only a level gone or moved is passed over.
  std::shared_ptr<PosixDirectory> keep = current_;
  const std::vector<Level>& from = current_->levels();
  const Beneath beneath(start_->fd());
  std::size_t reached = depth;
  UniqueFd dir;
  struct stat st {};
  for (; reached > 0; --reached) {
    const std::span<const Level> levels(from.data(), reached);
    dir.fd = beneath.open_directory(levels, {}, O_RDONLY);
    if (dir.fd < 0 && lacks_resources(errno)) fail_errno();
    if (dir.fd >= 0 && ::fstat(dir.fd, &st) != 0) {
      if (lacks_resources(errno)) fail_errno();
    } else if (dir.fd >= 0 && st.st_nlink > 0 && from[reached - 1].is(st)) {
      break;
    }
    dir.reset();
  }
  if (reached == 0) return move_to(start_, nullptr, from);
  auto found = std::make_shared<PosixDirectory>(
      dir.fd, true, start_->fd(),
      std::vector<Level>(from.begin(),
                         from.begin() + static_cast<std::ptrdiff_t>(reached)));
  dir.release();
  move_to(std::move(found), &st, from);
}

DirStamp PosixDisk::stamp() {
  // The stamp taken on arriving serves the two listings that follow at
  // once, the walk's and the scan's; any other is asked anew. A map list
  // created (this program's own change) or one that cannot be opened (the
  // directory may be gone) drops it.
  if (pending_) return *pending_;
  if (fresh_stamp_ && fresh_uses_ > 0) {
    --fresh_uses_;
    return *fresh_stamp_;
  }
  struct stat st {};
  if (::fstat(current_->fd(), &st) != 0) fail_errno();
  return stamp_of(st);
}

std::optional<FileIdentity> PosixDisk::examine(std::string_view name) {
  // A name of this directory only, and never through a link: what it
  // names there is all that is examined.
  if (!is_plain_name(name)) return std::nullopt;
  settle();
  const std::string n(name);
  struct stat st {};
  owners_readable_.clear();
  if (::fstatat(current_->fd(), n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
      !S_ISREG(st.st_mode))
    return std::nullopt;
  static const uid_t user = ::geteuid();
  if (st.st_uid == user && (st.st_mode & S_IRUSR)) owners_readable_ = n;
  return identity_of(st);
}

bool PosixDisk::may_read(std::string_view name) {
  if (!is_plain_name(name)) return false;
  settle();
  if (!owners_readable_.empty() && name == owners_readable_) return true;
#ifdef SYS_faccessat2
  // The kernel's own check, as open makes it (ACLs too); never the C
  // library's imitation from the mode bits, where the call is missing.
  const std::string n(name);
  return ::syscall(SYS_faccessat2, current_->fd(), n.c_str(), R_OK,
                   AT_EACCESS | AT_SYMLINK_NOFOLLOW) == 0;
#else
  return false;
#endif
}

std::unique_ptr<MapList> PosixDisk::open_map_list(std::string_view name) {
  if (!is_plain_name(name)) fail(err::bad_file_name);
  settle();
  OpenedMapList opened;
  try {
    opened = mapscan::open_map_list(Beneath(start_->fd()), current_->levels(),
                                    name, standard_);
  } catch (...) {
    fresh_stamp_.reset();
    throw;
  }
  // Creating it changed the directory; writing it does not.
  if (opened.created) fresh_stamp_.reset();
  return std::move(opened.file);
}

std::unique_ptr<MapList> PosixDisk::take_map_list(std::string_view name,
                                                  MapListsAhead& ahead) {
  if (!is_plain_name(name)) return nullptr;
  settle();
  const std::vector<Level>& levels = current_->levels();
  std::optional<MapListAhead> read =
      levels.empty()
          ? ahead.take_read(start_key_.device, start_key_.inode)
          : ahead.take_read(levels.back().device, levels.back().inode);
  if (!read) return nullptr;
  std::string n(name);
  struct stat st {};
  // Its name in the directory the walk is in, never through a link: what
  // it is there is what was read, or it is opened as always.
  if (::fstatat(current_->fd(), n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 ||
      !may_be_map_list(st, standard_) ||
      !identity_of(st).unchanged(read->identity))
    return nullptr;
  const FileIdentity taken = identity_of(st);
  return std::make_unique<MapListReadAhead>(
      std::move(read->bytes),
      [this, levels = current_->levels(), n,
       taken]() -> std::unique_ptr<MapList> {
        // That very file, or none: another in its place is not this list.
        OpenedMapList opened = mapscan::open_map_list(
            Beneath(start_->fd()), levels, n, standard_, false);
        if (!opened.identity.same_inode(taken)) refuse(Refusal::list_replaced);
        return std::move(opened.file);
      },
      [this, dir = current_, n, taken] {
        // As an open list is asked of its descriptor: written, cut, linked,
        // moved or removed, it is no longer the list taken. Asked in the
        // directory it was taken in, as the take looked, never through a
        // link.
        struct stat now {};
        return ::fstatat(dir->fd(), n.c_str(), &now, AT_SYMLINK_NOFOLLOW) ==
                   0 &&
               may_be_map_list(now, standard_) &&
               identity_of(now).unchanged(taken);
      });
}

}  // namespace mapscan
