// The real disk of the system the tests run on.
#pragma once

#ifdef _WIN32
#include "run/win32_disk.h"
namespace mapscan::testing {
using NativeDisk = Win32Disk;
}
#else
#include "run/posix_disk.h"
namespace mapscan::testing {
using NativeDisk = PosixDisk;
}
#endif
