// The POSIX operations on descriptors that the disk and the directories it
// shares are both made of. Each fails (throws Failure) as the Directory's
// and the Disk's operations do, unless it says otherwise; none keeps state,
// so any may be called from several threads at once (on descriptors that
// are not shared between them).
#pragma once

#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <optional>
#include <span>
#include <string_view>

#include "os/disk.h"
#include "os/failure.h"
#include "os/posix/beneath.h"
#include "os/posix/error_numbers.h"

namespace mapscan {

// Fails with what errno says, after giving up fd.
[[noreturn]] void fail_closing(int fd);

// What the entry `name` of the directory `dir_fd` is listed as, given the
// type readdir reported: a regular file or a link to one is a file, a
// directory that is no link a directory; anything else, and an entry that
// cannot be examined (dangling, a link loop, removed since it was read), is
// not listed. Never fails; may leave errno set.
std::optional<EntryKind> examine_entry(int dir_fd, const char* name,
                                       unsigned char type);

// The listed entries of the directory `fd` (from its start, when
// `read_before` says its offset has moved).
DirEntries list_entries(int fd, bool read_before);

// An archive, open for reading, with a hint that it is read in order.
Handle open_archive(const Beneath& beneath, std::span<const Level> levels,
                    std::string_view name);
// Fills `into` unless the file ends first.
std::size_t read_all(int fd, std::span<char> into);
// Writes all of `bytes` to a file.
void write_file(int fd, std::string_view bytes);
// Where `fd`'s data lies from `from` on (Disk::extent); its offset is put
// back to `from`.
Extent extent_of(int fd, std::uint64_t from);

FileIdentity identity_of(const struct stat& st);
DirStamp stamp_of(const struct stat& st);
FileIdentity identify_open(int fd);
// The file `name` of the directory `dir_fd` is now, through a link to it.
FileIdentity identify_entry(int dir_fd, std::string_view name);

}  // namespace mapscan
