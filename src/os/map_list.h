// MapList: the file "maps.lst" of a directory, open for output or append,
// closed when it goes. The Disk opens it (Disk::open_map_list), only as a
// regular file of the directory's own (no link, no other hard link).
//
// Threads: the walk's only.
#pragma once

#include <cstdint>
#include <string_view>

namespace mapscan {

enum class WriteMode : std::uint8_t { output, append };

class MapList {
 public:
  virtual ~MapList() = default;
  // Where writing started: 0 for output, the file's end for append.
  virtual std::uint64_t start() const = 0;
  // Writes all bytes; a short write fails with err::disk_full, `done`
  // saying how many bytes reached the file.
  virtual void write(std::string_view bytes) = 0;
  // Cuts the file to `position`; a file of that length is left alone.
  virtual void cut(std::uint64_t position) = 0;
  // Closed, failed or not: nothing more may be asked of it.
  virtual void close() = 0;
};

}  // namespace mapscan
