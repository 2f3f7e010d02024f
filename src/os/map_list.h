// MapList: the file "maps.lst" of a directory, open for reading and writing
// (for writing only where it may not be read), closed when it goes. The Disk
// opens it (Disk::open_map_list), only as a regular file of the directory's
// own (no link, no other hard link), created when missing. Every operation
// names its offset: nothing relies on a file position of the system's, so
// what was written where is the writer's alone (primitives/map_list_writer.h).
//
// Order: size() any time until close(); then nothing more.
// Threads: the walk's only.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "os/archive_file.h"

namespace mapscan {

class MapList {
 public:
  virtual ~MapList() = default;
  // Its length when it was opened.
  virtual std::uint64_t size() const = 0;
  // Reads from `offset` into `into`; fewer bytes only where the file ends.
  // Fails on a file open for writing only.
  virtual std::size_t read_at(std::uint64_t offset, std::span<char> into) = 0;
  // Writes all of `bytes` at `offset`; a short write fails with
  // err::disk_full, `done` saying how many bytes reached the file.
  virtual void write_at(std::uint64_t offset, std::string_view bytes) = 0;
  // The file's length becomes `size`.
  virtual void cut(std::uint64_t size) = 0;
  // Closed, failed or not: nothing more may be asked of it.
  virtual void close() = 0;
  // Whether no one else changed it since it was opened: wrote to it, cut
  // it, linked, moved or removed it (false where the system cannot tell).
  virtual bool unchanged() = 0;
};

// A map list read on another thread ahead of the walk, as the walk would
// open it (a regular file of its directory's own, that may be written),
// and closed unwritten: what it held, and what it was then.
struct MapListAhead {
  std::string bytes;
  FileIdentity identity;
};

// The map lists read ahead, for the walk to take (Disk::take_map_list).
// Threads: any.
class MapListsAhead {
 public:
  virtual ~MapListsAhead() = default;
  // What was read of the map list of the directory that is `device` and
  // `inode`, where it was read; handed over once, and those of the
  // directories before it let go (the walk has passed them).
  virtual std::optional<MapListAhead> take_read(std::uint64_t device,
                                                std::uint64_t inode) = 0;
};

}  // namespace mapscan
