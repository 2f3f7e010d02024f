// Writing all of some bytes to a file descriptor, going on after signals;
// safe inside a signal handler.
#pragma once

#include <cstddef>
#include <string_view>

namespace mapscan {

// Gives up when the descriptor takes nothing more (ENOSPC); returns 0, or
// the errno of the write that failed, `done` (where given) the bytes that
// were written.
int write_all(int fd, std::string_view bytes, std::size_t* done = nullptr);

}  // namespace mapscan
