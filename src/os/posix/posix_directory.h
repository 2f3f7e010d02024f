// A directory of a POSIX system held open for the threads that search
// ahead of the walk: it is listed at its descriptor, so it stays the
// directory it was whatever the walk's current directory is; and what it
// opens (subdirectories, archives) it opens as the walk does, by its path
// beneath the start. Every call may be made from several threads at once.
#pragma once

#include <vector>

#include "os/directory.h"
#include "os/mutex.h"
#include "os/posix/beneath.h"

namespace mapscan {

class PosixDirectory final : public Directory {
 public:
  // Takes `fd`, a directory open for reading, found at `levels` below the
  // start directory `start` (held by the disk for the whole run).
  PosixDirectory(int fd, int start, std::vector<Level> levels)
      : fd_(fd), beneath_(start), levels_(std::move(levels)) {}
  ~PosixDirectory() override;
  PosixDirectory(const PosixDirectory&) = delete;
  PosixDirectory& operator=(const PosixDirectory&) = delete;

  // The subdirectory `name` of `levels` below `start`, opened beneath it.
  static std::shared_ptr<Directory> open(int start,
                                         const std::vector<Level>& levels,
                                         std::string_view name);

  DirEntries list() override;
  std::shared_ptr<Directory> open_directory(std::string_view name) override;
  FileIdentity identify(std::string_view name) override;
  Handle open_read(std::string_view name) override;
  std::size_t read(Handle h, std::span<char> into) override;
  FileIdentity identify(Handle h) override;
  void close(Handle h) override;

 private:
  const int fd_;
  const Beneath beneath_;
  const std::vector<Level> levels_;
  // A listing reads fd_ from where its offset stands: one at a time.
  Mutex listing_;
  bool listed_ GUARDED_BY(listing_) = false;  // fd_'s offset has moved
};

}  // namespace mapscan
