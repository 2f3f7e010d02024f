// Directory: one directory of the file system and what is done in it by
// name: list it, open a subdirectory, identify a file, open an archive.
// The disk has one, the current directory (Disk::here); the others are
// directories held for the threads that search ahead of the walk, which
// stay the directory they were when the walk moves on, or it is moved or
// removed. Names are plain names in the directory; every operation returns
// its result or throws Failure with an already-mapped error number.
//
// Threads: any call from several threads at once.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string_view>

#include "os/archive_file.h"
#include "os/dir_entries.h"
#include "os/map_list.h"

namespace mapscan {

// Changes whenever the directory's entries may have changed. Times as
// FileIdentity's: nanoseconds since 1970, the change time the system's own.
struct DirStamp {
  std::uint64_t device = 0, inode = 0, links = 0, size = 0;
  std::int64_t modified_ns = 0, changed_ns = 0;
  bool operator==(const DirStamp&) const = default;
};

class Directory {
 public:
  virtual ~Directory() = default;
  // Its entries, in no particular order. Only directories and regular
  // files (a link to a regular file counts as one) are ever listed.
  virtual DirEntries list() = 0;
  // Its stamp now, as Disk::stamp gives the current directory's; none
  // where it cannot be told so (then what is listed of it is not kept).
  virtual std::optional<DirStamp> stamp() { return std::nullopt; }
  // A subdirectory; never through a link.
  virtual std::shared_ptr<Directory> open_directory(std::string_view name) = 0;
  // The file `name` is now (following a link to it).
  virtual FileIdentity identify(std::string_view name) = 0;
  // A regular file for reading; never creates one.
  virtual std::unique_ptr<ArchiveFile> open_archive(std::string_view name) = 0;
  // The map list `name`, read as the walk would open it for writing (the
  // same rules; never made where missing) and closed unwritten, where it
  // holds at most `most` bytes; none where it cannot be read so.
  virtual std::optional<MapListAhead> read_map_list(std::string_view /*name*/,
                                                    std::size_t /*most*/) {
    return std::nullopt;
  }
};

}  // namespace mapscan
