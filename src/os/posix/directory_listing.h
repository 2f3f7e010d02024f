// Listing a directory at its descriptor: its entries as the door lists
// them (only directories and regular files, a link to a regular file
// counting as one), by getdents64 where Linux has it, else readdir. None
// keeps state: each may be called from several threads at once, on
// descriptors not shared between them.
#pragma once

#include <optional>

#include "os/dir_entries.h"

namespace mapscan {

// What the entry `name` of the directory `dir_fd` is listed as, given the
// type readdir reported: a regular file or a link to one is a file, a
// directory that is no link a directory; anything else, and an entry that
// cannot be examined (dangling, a link loop, removed since it was read), is
// not listed. Never fails; may leave errno set.
std::optional<EntryKind> examine_entry(int dir_fd, const char* name,
                                       unsigned char type);

// The listed entries of the directory `fd` (from its start, when
// `read_before` says its offset has moved). Throws Failure.
DirEntries list_entries(int fd, bool read_before);

}  // namespace mapscan
