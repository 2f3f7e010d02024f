// What a stat says of a file or a directory, in the door's terms.
#pragma once

#include <sys/stat.h>

#include "os/disk.h"
#include "os/user_file.h"

namespace mapscan {

FileIdentity identity_of(const struct stat& st);
DirStamp stamp_of(const struct stat& st);
// What it is, for the rule of files written for the user (not yet whether
// it is standard output or error).
FoundFile found_file(const struct stat& st);

}  // namespace mapscan
