// Opening what the tree names without being led out of it. A tree that
// others can write may change while the walk is in it: a directory moved
// elsewhere takes every descriptor of it along, a name may be swapped for a
// link, a FIFO or a device between a listing and an open. So every
// directory the walk enters and every file it opens is opened anew by its
// path from the start directory:
//
// - on Linux with one openat2 call, RESOLVE_BENEATH and RESOLVE_NO_SYMLINKS
//   (a path longer than one call takes is resolved in parts, each beneath
//   the part before, whose place was so checked), so that a path that no
//   longer lies beneath the start fails at the open itself;
// - elsewhere, and where the kernel has no openat2, one level at a time
//   from the start's descriptor, never through a link, each level checked
//   against the device and inode it had when the walk entered it.
//
// What may be opened so is the rule of each kind of file: archives in
// posix_archive_file.h, map lists in posix_map_list.h. Every call may be
// made from several threads at once.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/types.h>

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "os/posix/file_stat.h"

namespace mapscan {

// The build for systems without openat2 and O_PATH (MAPSCAN_PORTABLE_FS)
// leaves both out, and getdents64 too, so that the fallbacks are built and
// tested on Linux.
#if defined(O_PATH) && !defined(MAPSCAN_PORTABLE_FS)
#define MAPSCAN_HAVE_O_PATH 1
#endif

// A directory only passed through, or held to return to: O_PATH where Linux
// has it (no read permission needed), O_SEARCH where the system has that,
// else a plain read-only open.
#if defined(MAPSCAN_HAVE_O_PATH)
inline constexpr int directory_handle = O_PATH | O_DIRECTORY | O_CLOEXEC;
#elif defined(O_SEARCH)
inline constexpr int directory_handle = O_SEARCH | O_DIRECTORY | O_CLOEXEC;
#else
inline constexpr int directory_handle = O_RDONLY | O_DIRECTORY | O_CLOEXEC;
#endif

// A directory open for listing.
inline constexpr int readable_directory = O_RDONLY | O_DIRECTORY | O_CLOEXEC;

// A directory below the start, as the walk found it.
struct Level {
  std::string name;
  std::uint64_t device = 0, inode = 0;

  // The directory `name` that `st` describes.
  static Level of(std::string name, const struct stat& st) {
    const FileIdentity id = identity_of(st);
    return {std::move(name), id.device, id.inode};
  }
  // Whether `st` describes this very directory.
  bool is(const struct stat& st) const {
    return identity_of(st).same_inode({device, inode});
  }
};

class Beneath {
 public:
  // `start`: the start directory, held for the whole run (not taken).
  // `stepwise`: level by level even where the kernel has openat2.
  explicit Beneath(int start, bool stepwise = false)
      : start_(start), stepwise_(stepwise) {}
  int start() const { return start_; }

  // The directory `levels` (from the start) then `name` (none: `levels`
  // itself), opened with `flags` (O_DIRECTORY is added, links are never
  // followed). -1 with errno set: ENOENT or ENOTDIR where the path is gone
  // or no longer the one the walk took.
  int open_directory(std::span<const Level> levels, std::string_view name,
                     int flags) const;

  // `levels` then `name` (none: `levels` itself) resolved with `flags`
  // (and `mode` for O_CREAT); links are never followed on the way, the
  // last name's as `flags` say. -1 with errno set on failure.
  int open(std::span<const Level> levels, std::string_view name, int flags,
           mode_t mode = 0) const;

 private:
  int open_stepwise(std::span<const Level> levels, std::string_view name,
                    int flags, mode_t mode) const;

  int start_;
  bool stepwise_;
};

#if defined(MAPSCAN_HAVE_O_PATH)
// Opens `path_fd`, an O_PATH descriptor, anew with `flags`: the same inode,
// found again through the process's own table of descriptors. -1 with
// errno ENOENT where there is no /proc.
int reopen(int path_fd, int flags);
#endif

}  // namespace mapscan
