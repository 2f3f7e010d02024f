// A read of a descriptor at an offset of its own, whole: fewer bytes only
// where the file ends, so that no caller relies on the descriptor's
// position or loops over short reads itself.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <span>

#include "os/posix/error_numbers.h"

namespace mapscan {

// Fails (throws Failure) with what the system said, `done` saying how many
// bytes arrived first.
inline std::size_t read_at(int fd, std::uint64_t offset, std::span<char> into) {
  std::size_t got = 0;
  while (got < into.size()) {
    const ssize_t n = ::pread(fd, into.data() + got, into.size() - got,
                              static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail_errno(got);
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
  }
  return got;
}

}  // namespace mapscan
