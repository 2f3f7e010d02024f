// What a stat says of a file or a directory, in the door's terms.
#pragma once

#include <sys/stat.h>

#include "os/disk.h"

namespace mapscan {

FileIdentity identity_of(const struct stat& st);
DirStamp stamp_of(const struct stat& st);

}  // namespace mapscan
