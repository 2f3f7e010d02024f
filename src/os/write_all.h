// Writing all of some bytes to a file descriptor, going on after signals;
// safe inside a signal handler.
#pragma once

#include <string_view>

namespace mapscan {

// Gives up silently when the descriptor takes nothing more: the console
// has nowhere left to show it.
void write_all(int fd, std::string_view bytes);

}  // namespace mapscan
