// The file system of a POSIX system behind the Disk door.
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
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "os/disk.h"
#include "os/posix/beneath.h"

struct stat;

namespace mapscan {

// What the entry `name` of the directory `dir_fd` is listed as, given the
// type readdir reported: a regular file or a link to one is a file, a
// directory that is no link a directory; anything else, and an entry that
// cannot be examined (dangling, a link loop, removed since it was read), is
// not listed. May leave errno set.
std::optional<EntryKind> examine_entry(int dir_fd, const char* name,
                                       unsigned char type);

// The pieces the disk and its shared directories are both made of; each
// fails as the Disk's operations do.
// The listed entries of the directory `fd` (from its start, when
// `read_before` says its offset has moved).
DirEntries list_entries(int fd, bool read_before);
// An archive, open for reading, with a hint that it is read in order.
Handle open_archive(const Beneath& beneath, std::span<const Level> levels,
                    std::string_view name);
std::size_t read_all(int fd, std::span<char> into);
FileIdentity identity_of(const struct stat& st);
FileIdentity identify_open(int fd);

class PosixDisk final : public Disk {
 public:
  // Starts in the process's current directory.
  PosixDisk();
  ~PosixDisk() override;
  PosixDisk(const PosixDisk&) = delete;
  PosixDisk& operator=(const PosixDisk&) = delete;

  std::string current_directory() override;
  void change_directory(std::string_view name) override;
  char separator() const override { return '/'; }
  DirEntries list() override;
  DirStamp stamp() override;
  Handle open_read(std::string_view name) override;
  Handle open_write(std::string_view name, WriteMode mode,
                    std::uint64_t& position) override;
  std::size_t read(Handle h, std::span<char> into) override;
  void write(Handle h, std::string_view bytes, std::size_t& written) override;
  void cut(Handle h, std::uint64_t position) override;
  Extent extent(Handle h, std::uint64_t from) override;
  void skip(Handle h, std::uint64_t bytes) override;
  void close(Handle h) override;
  FileIdentity identify(Handle h) override;
  std::optional<FileIdentity> examine(std::string_view name) override;
  std::shared_ptr<SharedDirectory> share_current_directory() override;

 private:
  void go_up();
  void climb_from_start(std::size_t depth);
  // Makes `fd` (or none, -1) the descriptor of the current directory, and
  // `st` (else a fresh fstat) its stamp.
  void set_current(int fd, const struct stat* st = nullptr);
  // A file open for writing: where this program writes next, and how long
  // the file is. While `same` (a map list emptied to be written again), the
  // file is still as it was, `old` its bytes, of which the first `offset`
  // were written again unchanged and so left alone; the descriptor stays
  // at the start. The first byte that differs cuts the file there, and it
  // is written from then on.
  struct Written {
    int fd;
    std::uint64_t offset, size;
    bool same = false;
    std::string old;
  };
  // Writes what of `bytes` is the same as before by leaving it; false once
  // a byte differs (the file is then cut there, and `done` says how many
  // were the same).
  bool write_same(Written& w, std::string_view bytes, std::size_t& done);
  Written* written(Handle h);

  std::string start_path_;
  int start_fd_ = -1;
  Level start_;  // its identity; no name
  Beneath beneath_{-1};
  std::vector<Level> below_;
  // The current directory, open for reading (-1 when it cannot be): it is
  // listed and stamped through this, and entries are examined at it.
  int current_fd_ = -1;
  bool read_before_ = false;  // its offset is no longer at the start
  // Its stamp as last read; dropped when this program changes it.
  std::optional<DirStamp> fresh_stamp_;
  std::vector<Written> written_;
};

}  // namespace mapscan
