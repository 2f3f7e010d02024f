// Windows' error codes in the program's family of error numbers.
#pragma once

namespace mapscan {

// The number for a Windows error code; err::device_io for anything unknown.
int error_number_for_win32(unsigned long code);

}  // namespace mapscan
