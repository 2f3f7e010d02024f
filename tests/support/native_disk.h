// The real disk of the system the tests run on.
#pragma once

#ifdef _WIN32
#include "os/win32/win32_disk.h"
namespace mapscan::testing {
using NativeDisk = Win32Disk;
}
#else
#include "os/posix/posix_disk.h"
namespace mapscan::testing {
using NativeDisk = PosixDisk;
}
#endif
