// Disk: the walk's door to the file system. It is the directory the walk is
// in (a Directory: its listing, the archives read there), and it keeps the
// walk's position (the path from the start, which it alone holds) and the
// files written. The walk and the scan reach it only through
// WorkingDirectory; tests put a double in its place to fail any operation
// with any error number (tests/support/faulty_disk.h). Every operation
// returns its result or throws Failure with an already-mapped error number.
//
// One thread, the walk's; what it shares for other threads is a Directory
// of its own (share_current_directory).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "os/directory.h"

namespace mapscan {

// Changes whenever the directory's entries may have changed.
struct DirStamp {
  std::uint64_t device = 0, inode = 0, links = 0, size = 0;
  std::int64_t modified_ns = 0, changed_ns = 0;
  bool operator==(const DirStamp&) const = default;
};

// Where a file's bytes from some offset on are stored: its next data at or
// after that offset, and where that data ends. What lies before `data` is a
// hole, which reads as zero bytes.
struct Extent {
  std::uint64_t data = 0;
  std::uint64_t end = UINT64_MAX;
};

enum class WriteMode : std::uint8_t { output, append };

class Disk : public Directory {
 public:
  // Where the walk is.

  // The path of the current directory in the platform's own form.
  virtual std::string current_directory() = 0;
  // Levels below the start directory: 0 at the start.
  virtual std::size_t depth() const = 0;
  // One name relative to the current directory, or "..". Never follows a
  // link. Fails with err::path_not_found when there is no such directory.
  // Going up may climb more than one level, when the directory left was
  // moved or removed: depth() says where it came to.
  virtual void change_directory(std::string_view name) = 0;
  virtual char separator() const = 0;
  virtual DirStamp stamp() = 0;

  // Writing, in the current directory.

  // A regular file for writing, created when missing; never through a link.
  // Output empties it; append positions at its end. Returns the position.
  // Closed by close().
  virtual Handle open_write(std::string_view name, WriteMode mode,
                            std::uint64_t& position) = 0;
  // Writes all bytes; a short write fails with err::disk_full, `done`
  // saying how many bytes reached the file.
  virtual void write(Handle h, std::string_view bytes) = 0;
  // Cuts the file to `position`; a file of that length is left alone.
  virtual void cut(Handle h, std::uint64_t position) = 0;

  // Reading, beyond the Directory's.

  // Where the data of a file open for reading lies from `from`, its
  // position, on, as far as the file system reports holes ({from, no end}
  // where it does not); its position stays. And its position moved on by
  // `bytes` without reading them.
  virtual Extent extent(Handle h, std::uint64_t from) {
    (void)h;
    return {from, UINT64_MAX};
  }
  virtual void skip(Handle h, std::uint64_t bytes) = 0;
  // What a name of the current directory is, examined without opening it,
  // when it is a regular file there (not a link); none when it is not, or
  // when the disk cannot tell without opening it.
  virtual std::optional<FileIdentity> examine(std::string_view name) {
    (void)name;
    return std::nullopt;
  }
  // The current directory for other threads, a Directory that stays where
  // it is when the walk moves on; none where the disk cannot give one (then
  // nothing is read ahead).
  virtual std::shared_ptr<Directory> share_current_directory() {
    return nullptr;
  }
};

}  // namespace mapscan
