// A directory of a POSIX system, held open: the disk's current directory,
// shared as it is with the threads that search ahead of the walk. It is
// listed at its descriptor, so it stays the directory it was whatever the
// walk does next; and what it opens (subdirectories, archives) it opens as
// the walk does, by its path beneath the start. Its levels (the path from
// the start) are fixed when it is opened: they are the disk's record of
// where the walk is.
//
// Threads: any call from several threads at once.
#pragma once

#include <memory>
#include <optional>
#include <vector>

#include "os/directory.h"
#include "os/disk.h"
#include "os/mutex.h"
#include "os/posix/beneath.h"

namespace mapscan {

class PosixDirectory final : public Directory {
 public:
  // Takes `fd`, a directory open for reading (`readable`) or only held to
  // be passed through, found at `levels` below the start directory
  // `start` (held by the disk for the whole run).
  PosixDirectory(int fd, bool readable, int start, std::vector<Level> levels)
      : fd_(fd),
        readable_(readable),
        beneath_(start),
        levels_(std::move(levels)) {}
  ~PosixDirectory() override;
  PosixDirectory(const PosixDirectory&) = delete;
  PosixDirectory& operator=(const PosixDirectory&) = delete;

  // The subdirectory `name` of `levels` below `start`, opened beneath it;
  // `st` what it is.
  static std::shared_ptr<PosixDirectory> open(int start,
                                              std::span<const Level> levels,
                                              std::string_view name,
                                              struct stat& st);

  int fd() const { return fd_; }
  const std::vector<Level>& levels() const { return levels_; }

  DirEntries list() override;
  std::optional<DirStamp> stamp() override;
  std::shared_ptr<Directory> open_directory(std::string_view name) override;
  FileIdentity identify(std::string_view name) override;
  std::unique_ptr<ArchiveFile> open_archive(std::string_view name) override;
  std::optional<MapListAhead> read_map_list(std::string_view name,
                                            std::size_t most) override;

 private:
  const int fd_;
  const bool readable_;
  const Beneath beneath_;
  const std::vector<Level> levels_;
  // A listing reads fd_ from where its offset stands: one at a time.
  Mutex listing_;
  bool listed_ GUARDED_BY(listing_) = false;  // fd_'s offset has moved
  // Its stamp as it was opened, for the first stamp() asked (the one a
  // listing ahead asks right after the open).
  std::optional<DirStamp> opened_ GUARDED_BY(listing_);
};

}  // namespace mapscan
