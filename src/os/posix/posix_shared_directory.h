// A directory of a POSIX system held open for the threads that read ahead:
// it is listed at its descriptor, so it stays the directory it was whatever
// the walk's current directory is; and what it opens (subdirectories,
// archives) it opens as the walk does, by its path beneath the start.
#pragma once

#include <atomic>
#include <vector>

#include "os/disk.h"
#include "os/posix/beneath.h"

namespace mapscan {

class PosixSharedDirectory final : public SharedDirectory {
 public:
  // Takes `fd`, a directory open for reading, found at `levels` below the
  // start directory `start` (held by the disk for the whole run).
  PosixSharedDirectory(int fd, int start, std::vector<Level> levels)
      : fd_(fd), beneath_(start), levels_(std::move(levels)) {}
  ~PosixSharedDirectory() override;
  PosixSharedDirectory(const PosixSharedDirectory&) = delete;
  PosixSharedDirectory& operator=(const PosixSharedDirectory&) = delete;

  DirEntries list() override;
  std::shared_ptr<SharedDirectory> open_directory(
      std::string_view name) override;
  FileIdentity identify(std::string_view name) override;
  Handle open_read(std::string_view name) override;
  std::size_t read(Handle h, std::span<char> into) override;
  FileIdentity identify(Handle h) override;
  void close(Handle h) override;

 private:
  const int fd_;
  const Beneath beneath_;
  const std::vector<Level> levels_;
  std::atomic<bool> listed_{false};  // fd_'s offset has moved
};

}  // namespace mapscan
