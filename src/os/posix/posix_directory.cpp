/*
 * Lists, stamps and identifies entries through a held directory descriptor, but opens
 * subdirectories, archives and map lists by the recorded levels beneath the start descriptor,
 * which must stay open as long as they are asked for. The listing lock guards the two things that
 * change after construction: whether the descriptor has been listed, and the stamp kept from
 * opening.
 */
#include "os/posix/posix_directory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>

#include "os/plain_name.h"
#include "os/posix/directory_listing.h"
#include "os/posix/error_numbers.h"
#include "os/posix/file_stat.h"
#include "os/posix/posix_archive_file.h"
#include "os/posix/posix_map_list.h"
#include "os/posix/unique_fd.h"

namespace mapscan {

PosixDirectory::~PosixDirectory() { ::close(fd_); }

std::shared_ptr<PosixDirectory> PosixDirectory::open(
    int start, std::span<const Level> levels, std::string_view name,
    struct stat& st) {
  if (!is_plain_name(name)) fail(err::path_not_found);
  UniqueFd fd{Beneath(start).open_directory(levels, name, O_RDONLY)};
  if (fd.fd < 0) fail_errno();
  if (::fstat(fd.fd, &st) != 0) fail_errno();
  std::vector<Level> below(levels.begin(), levels.end());
  // The new directory's levels are its parent's plus itself: opening "b" with levels {a} gives {a,
  // b}.
  below.push_back(Level::of(std::string(name), st));
  auto dir =
      std::make_shared<PosixDirectory>(fd.fd, true, start, std::move(below));
  // Released only once the object exists to close it; if building it throws, the UniqueFd still
  // does.
  fd.release();
  {
    MutexLock lock(dir->listing_);
    dir->opened_ = stamp_of(st);
  }
  return dir;
}

DirEntries PosixDirectory::list() {
  if (!readable_) {
    // Held only to pass through: listed by a descriptor of its own, which
    // fails as the directory's read permission says.
    UniqueFd own{::openat(fd_, ".", readable_directory)};
    if (own.fd < 0) fail_errno();
    return list_entries(own.fd, false);
  }
  MutexLock lock(listing_);
  // The first call passes false and every later one true, since the earlier listing moved the
  // shared offset.
  return list_entries(fd_, std::exchange(listed_, true));
}

std::optional<DirStamp> PosixDirectory::stamp() {
  {
    MutexLock lock(listing_);
    // Handed out once: a second call finds it empty and asks fstat.
    if (opened_) return std::exchange(opened_, std::nullopt);
  }
  struct stat st {};
  if (::fstat(fd_, &st) != 0) fail_errno();
  return stamp_of(st);
}

std::shared_ptr<Directory> PosixDirectory::open_directory(
    std::string_view name) {
  struct stat st {};
  return open(beneath_.start(), levels_, name, st);
}

FileIdentity PosixDirectory::identify(std::string_view name) {
  if (!is_plain_name(name)) fail(err::bad_file_name);
  const std::string n(name);
  struct stat st {};
  // Flags of 0 follow a symbolic link, so the identity is that of its target.
  if (::fstatat(fd_, n.c_str(), &st, 0) != 0) fail_errno();
  return identity_of(st);
}

std::unique_ptr<ArchiveFile> PosixDirectory::open_archive(
    std::string_view name) {
  if (!is_plain_name(name)) fail(err::bad_file_name);
  return mapscan::open_archive(beneath_, levels_, name);
}

std::optional<MapListAhead> PosixDirectory::read_map_list(std::string_view name,
                                                          std::size_t most) {
  if (!is_plain_name(name)) return std::nullopt;
  return mapscan::read_map_list(beneath_, levels_, name, most);
}

}  // namespace mapscan
