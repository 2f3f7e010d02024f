// Writing all of some bytes to a file descriptor, going on after signals;
// safe inside a signal handler.
#pragma once

#include <string_view>

namespace mapscan {

// Gives up when the descriptor takes nothing more; returns 0, or the errno
// of the write that failed.
int write_all(int fd, std::string_view bytes);

}  // namespace mapscan
