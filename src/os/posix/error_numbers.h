// The system's error codes in the program's family of error numbers.
#pragma once

#include <cerrno>
#include <cstddef>

#include "os/failure.h"

namespace mapscan {

// The number for a POSIX errno value; err::device_io for anything unknown.
int error_number_for_errno(int errno_value);

// Whether the system is out of open files or memory (EMFILE, ENFILE,
// ENOMEM): what was asked for may well be there, so such a failure must
// never pass for its absence.
bool lacks_resources(int errno_value);

// Fails with the number for errno; `done`: the bytes a read or a write did
// first.
[[noreturn]] inline void fail_errno(std::size_t done = 0) {
  const int cause = errno;
  throw Failure{error_number_for_errno(cause), done, cause};
}

}  // namespace mapscan
