/*
 * Gives reader threads a directory held by descriptor, from which they list, identify and open
 * what it contains. Listing and identifying by name go through fd_, while subdirectories and
 * archives are opened through beneath_ with the path in levels_. A subdirectory becomes another
 * object of this kind, with its own descriptor and a path one level longer.
 */
#include "os/posix/posix_shared_directory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

#include "os/failure.h"
#include "os/posix/error_numbers.h"
#include "os/posix/posix_disk.h"

namespace mapscan {

namespace {
[[noreturn]] void fail_errno() { fail(error_number_for_errno(errno)); }
constexpr int readable_directory = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
}  // namespace

PosixSharedDirectory::~PosixSharedDirectory() { ::close(fd_); }

DirEntries PosixSharedDirectory::list() {
  // The first listing reads the descriptor itself, from its start; any
  // other takes one of its own, so no two share a listing's offset.
  if (!listed_.exchange(true)) return list_entries(fd_, false);
  // Opening "." gives a new file description with its own offset; a dup of fd_ would share the one
  // already moved.
  int fd = ::openat(fd_, ".", readable_directory);
  if (fd < 0) fail_errno();
  try {
    DirEntries entries = list_entries(fd, false);
    ::close(fd);
    return entries;
  } catch (...) {
    ::close(fd);
    throw;
  }
}

std::shared_ptr<SharedDirectory> PosixSharedDirectory::open_directory(
    std::string_view name) {
  int fd = beneath_.open_directory(levels_, name, O_RDONLY);
  if (fd < 0) fail_errno();
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    // Kept first, since close may overwrite errno.
    int e = errno;
    ::close(fd);
    fail(error_number_for_errno(e));
  }
  try {
    std::vector<Level> levels = levels_;
    levels.push_back(Level::of(std::string(name), st));
    // The finished object closes fd; until it exists, a throw leaves that to the handler.
    return std::make_shared<PosixSharedDirectory>(fd, beneath_.start(),
                                                  std::move(levels));
  } catch (...) {
    ::close(fd);
    throw;
  }
}

FileIdentity PosixSharedDirectory::identify(std::string_view name) {
  std::string n(name);
  struct stat st {};
  // Flag 0 follows a symbolic link, so the identity is its target's.
  if (::fstatat(fd_, n.c_str(), &st, 0) != 0) fail_errno();
  return identity_of(st);
}

Handle PosixSharedDirectory::open_read(std::string_view name) {
  return open_archive(beneath_, levels_, name);
}

std::size_t PosixSharedDirectory::read(Handle h, std::span<char> into) {
  return read_all(h, into);
}

FileIdentity PosixSharedDirectory::identify(Handle h) {
  return identify_open(h);
}

void PosixSharedDirectory::close(Handle h) { ::close(h); }

}  // namespace mapscan
