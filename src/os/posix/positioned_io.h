// Reading and writing a descriptor at offsets of the caller's, whole: the
// one read loop and the one write loop of the POSIX files (archives, map
// lists, the cache's files). Neither uses nor moves the descriptor's own
// position, and no caller loops over short reads or writes itself.
#pragma once

#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <span>
#include <string_view>

#include "os/failure.h"
#include "os/posix/error_numbers.h"

namespace mapscan {

// Fills `into` from `offset` unless the file ends first, or a read reaches
// `known_end` (the size the file was known to have: its end, with no call
// to hear it; what one call gave beyond it is kept, and a file that grew
// is read on by the next call). Returns the
// bytes read; fails (throws Failure) with what the system said, `done`
// saying how many bytes arrived first.
inline std::size_t read_at(int fd, std::uint64_t offset, std::span<char> into,
                           std::uint64_t known_end = UINT64_MAX) {
  std::size_t got = 0;
  while (got < into.size()) {
    const ssize_t n = ::pread(fd, into.data() + got, into.size() - got,
                              static_cast<off_t>(offset + got));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail_errno(got);
    if (n == 0) break;
    got += static_cast<std::size_t>(n);
    if (offset + got >= known_end) break;
  }
  return got;
}

// Writes all of `bytes` at `offset`; a write that takes nothing fails with
// err::disk_full. A failure says in `done` how many bytes reached the file.
inline void write_at(int fd, std::uint64_t offset, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = ::pwrite(fd, bytes.data() + done, bytes.size() - done,
                               static_cast<off_t>(offset + done));
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) fail_errno(done);
    if (n == 0) fail(err::disk_full, done);
    done += static_cast<std::size_t>(n);
  }
}

}  // namespace mapscan
