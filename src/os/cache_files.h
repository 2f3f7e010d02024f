// CacheFiles: what the cache of archive results needs of the system, and
// nothing of the walk's disk: the user's cache directory for mapscan and the
// files in it, the kind of file system an archive is on, and the time.
//
// The directory is $XDG_CACHE_HOME/mapscan (else ~/.cache/mapscan). It is
// made (0700) where missing, but
// only in a directory of the user running mapscan, and it is used only when
// it is that user's own directory and no link: a directory another user
// owns (sudo keeping the caller's HOME) is never written. Files in it are
// opened without following links, read only when they are the user's
// regular files (os/user_file.h), created 0600, and replace a name only by
// a rename of a file written beside it, so a reader never sees a file
// written part way.
//
// Every operation returns its result or throws Failure; a cache that fails
// is a cache not used, which is the caller's rule. One thread, the scan's.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "os/failure.h"

namespace mapscan {

// Whether a file's identity on this file system says that its bytes are
// unchanged: its inode numbers are its own, its change time moves on every
// change, a write through a shared mapping to a page not yet dirty moves
// it too, and its times are its own, not those of a file system beneath
// (not so on FAT and exFAT: made-up inode numbers, 2-second times; nor on
// tmpfs or ramfs, whose mapped writes move no time; nor on an overlay,
// whose layers may be anything; nor where a network client may see
// attributes late). The steps its times move in; how long a page dirtied
// through a mapping may take further writes unseen (until the kernel has
// written it back; INT64_MAX when nothing bounds that); and the file
// system's own identity, which its device number is not (loop devices and
// anonymous devices are given out again).
struct FileSystemKind {
  bool stable = false;
  std::int64_t granularity_ns = 0;
  std::int64_t written_back_ns = INT64_MAX;
  std::uint64_t volume = 0;
};

class CacheReadFile {
 public:
  virtual ~CacheReadFile() = default;
  virtual std::uint64_t size() = 0;
  // Fills `into` from `offset` unless the file ends first; the bytes read.
  virtual std::size_t read_at(std::uint64_t offset, std::span<char> into) = 0;
};

// A new file beside the one it is to replace. Written in order; it takes
// that name at commit, and is removed when dropped before (or, where its
// writer is stopped by a signal, by the next run's open_read).
class CacheWriteFile {
 public:
  virtual ~CacheWriteFile() = default;
  virtual void write(std::string_view bytes) = 0;
  virtual std::uint64_t written() const = 0;
  virtual void commit() = 0;
};

class CacheFiles {
 public:
  virtual ~CacheFiles() = default;
  // The file `name` of the cache directory; none when there is no such file.
  // What runs now gone were writing beside it is removed first.
  virtual std::unique_ptr<CacheReadFile> open_read(std::string_view name) = 0;
  // A file written beside `name`, to replace it (see CacheWriteFile).
  virtual std::unique_ptr<CacheWriteFile> create_beside(
      std::string_view name) = 0;
  // The file system the file at `path` (a full path, links followed) is on.
  virtual FileSystemKind kind(const std::string& path) = 0;
  // The time now, in the units and from the epoch of file times.
  virtual std::int64_t now_ns() = 0;
  // Why the cache could not be used, where the user should hear it: the
  // system refused to make or open the directory it was to be made in
  // (`where`). One of another user's is no trouble: it is left alone.
  struct Trouble {
    std::string where;
    Failure failure;
  };
  virtual std::optional<Trouble> trouble() const { return std::nullopt; }
};

// The platform's, for the user running mapscan; none when the system gives
// no place for it (no home directory), or the process may take too little
// memory to spare any for it (a limit under 64 MB). `base`, when given,
// stands for $XDG_CACHE_HOME. Windows has none: its file identities have
// no change time, so nothing kept could be proved to be the same bytes.
#ifndef _WIN32
std::unique_ptr<CacheFiles> user_cache_files(
    std::optional<std::string> base = std::nullopt);
#endif

}  // namespace mapscan
