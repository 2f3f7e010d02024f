#include "os/posix/posix_directory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <utility>

#include "os/posix/fd_ops.h"
#include "os/posix/unique_fd.h"

namespace mapscan {

PosixDirectory::~PosixDirectory() { ::close(fd_); }

DirEntries PosixDirectory::list() {
  MutexLock lock(listing_);
  return list_entries(fd_, std::exchange(listed_, true));
}

std::shared_ptr<Directory> PosixDirectory::open(
    int start, const std::vector<Level>& levels, std::string_view name) {
  UniqueFd fd{Beneath(start).open_directory(levels, name, O_RDONLY)};
  if (fd.fd < 0) fail_errno();
  struct stat st {};
  if (::fstat(fd.fd, &st) != 0) fail_errno();
  std::vector<Level> below = levels;
  below.push_back(Level::of(std::string(name), st));
  auto dir = std::make_shared<PosixDirectory>(fd.fd, start, std::move(below));
  fd.release();
  return dir;
}

std::shared_ptr<Directory> PosixDirectory::open_directory(
    std::string_view name) {
  return open(beneath_.start(), levels_, name);
}

FileIdentity PosixDirectory::identify(std::string_view name) {
  return identify_entry(fd_, name);
}

Handle PosixDirectory::open_read(std::string_view name) {
  return open_archive(beneath_, levels_, name);
}

std::size_t PosixDirectory::read(Handle h, std::span<char> into) {
  return read_all(h, into);
}

FileIdentity PosixDirectory::identify(Handle h) { return identify_open(h); }

void PosixDirectory::close(Handle h) { ::close(h); }

}  // namespace mapscan
