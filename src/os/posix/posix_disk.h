// The file system of a POSIX system behind the Disk door: where the walk is.
//
// The current directory is kept as the start directory's path plus the names
// walked below it, each with the identity of the directory it named. So its
// path never needs getcwd (it works past PATH_MAX), going up always returns
// to the directory the walk came from, and a directory removed or moved
// under the walk is noticed: going up then climbs from the start directory
// to the deepest level that is still where it was. It never goes above the
// start, and never works outside it: every directory entered, the way up,
// and every file opened are opened by their path from the start, beneath
// it (os/posix/beneath.h), never through "..".
//
// Its pieces: the descriptor operations in fd_ops.h, the files written in
// written_files.h, the directories shared with other threads in
// posix_directory.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "os/disk.h"
#include "os/posix/beneath.h"
#include "os/posix/written_files.h"

struct stat;

namespace mapscan {

class PosixDisk final : public Disk {
 public:
  // Starts in the process's current directory.
  PosixDisk();
  ~PosixDisk() override;
  PosixDisk(const PosixDisk&) = delete;
  PosixDisk& operator=(const PosixDisk&) = delete;

  // Directory: the current one.
  DirEntries list() override;
  std::shared_ptr<Directory> open_directory(std::string_view name) override;
  FileIdentity identify(std::string_view name) override;
  Handle open_read(std::string_view name) override;
  std::size_t read(Handle h, std::span<char> into) override;
  FileIdentity identify(Handle h) override;
  void close(Handle h) override;

  std::string current_directory() override;
  std::size_t depth() const override { return below_.size(); }
  void change_directory(std::string_view name) override;
  char separator() const override { return '/'; }
  DirStamp stamp() override;
  Handle open_write(std::string_view name, WriteMode mode,
                    std::uint64_t& position) override;
  void write(Handle h, std::string_view bytes) override;
  void cut(Handle h, std::uint64_t position) override;
  Extent extent(Handle h, std::uint64_t from) override;
  void skip(Handle h, std::uint64_t bytes) override;
  std::optional<FileIdentity> examine(std::string_view name) override;
  std::shared_ptr<Directory> share_current_directory() override;

 private:
  void go_up();
  void climb_from_start(std::size_t depth);
  // Makes `fd` (or none, -1) the descriptor of the current directory, and
  // `st` (else a fresh fstat) its stamp.
  void set_current(int fd, const struct stat* st = nullptr);
  // Where entries of the current directory are looked up.
  int here() const;

  std::string start_path_;
  int start_fd_ = -1;
  Level start_;  // its identity; no name
  Beneath beneath_{-1};
  // The walk's path: the levels from the start down to the current
  // directory, each as it was when the walk entered it.
  std::vector<Level> below_;
  // The current directory, open for reading (-1 when it cannot be): it is
  // listed and stamped through this, and entries are examined at it.
  int current_fd_ = -1;
  bool read_before_ = false;  // its offset is no longer at the start
  // Its stamp as last read; dropped when this program changes it.
  std::optional<DirStamp> fresh_stamp_;
  WrittenFiles written_;
};

}  // namespace mapscan
