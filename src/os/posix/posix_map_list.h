// A map list of a POSIX system open for writing, and how it is opened: by
// the rule of files written for the user (os/user_file.h: only a regular
// file with no other link, never through a link), examined before it is
// opened (O_PATH where the system has it) and again once open where it was
// not opened as that very inode; created (exclusively) where missing.
// Opened, it is neither emptied nor moved to its end: what it holds is the
// writer's to keep or cut, at offsets of its own (pread, pwrite,
// ftruncate).
//
// Threads: the walk's only.
#pragma once

#include <sys/types.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string_view>

#include "os/map_list.h"
#include "os/posix/beneath.h"

namespace mapscan {

// A file by its device and inode.
struct FileKey {
  dev_t device;
  ino_t inode;
};

// Standard output and error, where each is a regular file.
struct StandardFiles {
  std::optional<FileKey> output, errors;
};

struct OpenedMapList {
  std::unique_ptr<MapList> file;
  bool created = false;   // so the directory changed
  FileIdentity identity;  // what was opened
};

// Whether `s` is a regular file of its directory's own that is neither
// standard output nor error: one that may be opened as a map list.
bool may_be_map_list(const struct stat& s, const StandardFiles& standard);

// The map list `name` of the directory `levels` below the start. Fails (throws
// Failure) with err::access_refused for what may not be written: also for
// standard output or error, whose bytes are not the list's. Made where
// missing, unless not `create` (then it fails as missing).
OpenedMapList open_map_list(const Beneath& beneath,
                            std::span<const Level> levels,
                            std::string_view name,
                            const StandardFiles& standard, bool create = true);

// What that map list holds, opened as open_map_list opens it and closed
// unwritten (Directory::read_map_list); none where it is missing, may not
// be opened so, holds more than `most` bytes or changes while read.
std::optional<MapListAhead> read_map_list(const Beneath& beneath,
                                          std::span<const Level> levels,
                                          std::string_view name,
                                          std::size_t most);

class PosixMapList final : public MapList {
 public:
  // Takes `fd`, just opened for writing (`st`: what it is).
  PosixMapList(int fd, const struct stat& st);
  ~PosixMapList() override;
  PosixMapList(const PosixMapList&) = delete;
  PosixMapList& operator=(const PosixMapList&) = delete;

  std::uint64_t size() const override { return size_; }
  std::size_t read_at(std::uint64_t offset, std::span<char> into) override;
  void write_at(std::uint64_t offset, std::string_view bytes) override;
  void cut(std::uint64_t size) override;
  void close() override;
  bool unchanged() override;

 private:
  int fd_;  // -1 once closed
  std::uint64_t size_;
  // As it was opened, and what this program made of it since: its length,
  // and whether it wrote or cut it (the times then moved).
  struct stat opened_;
  bool written_ = false;
};

}  // namespace mapscan
