// The system's error codes in the program's family of error numbers.
#pragma once

namespace mapscan {

// The number for a POSIX errno value; 57 (device I/O) for anything unknown.
int error_number_for_errno(int errno_value);

}  // namespace mapscan
