// Windows' error codes in the program's family of error numbers.
#pragma once

#include <cstddef>

namespace mapscan {

// The number for a Windows error code; err::device_io for anything unknown.
int error_number_for_win32(unsigned long code);

// Fails with the number for `code`, which goes with it as its cause;
// `done`: the bytes a read or a write did first.
[[noreturn]] void fail_win32(unsigned long code, std::size_t done = 0);

}  // namespace mapscan
