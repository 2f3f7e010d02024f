/*
 * Writes text straight to a file descriptor and tracks the output column by byte count, which
 * end_line sets back to 1.
 */
#include "run/stream_console.h"

#include <cerrno>

#ifdef _WIN32
#include <io.h>
#define MAPSCAN_WRITE(fd, p, n) ::_write(fd, p, static_cast<unsigned>(n))
#else
#include <unistd.h>
#define MAPSCAN_WRITE(fd, p, n) ::write(fd, p, n)
#endif

namespace mapscan {

namespace {

void write_all(int fd, text_view bytes) {
  // One write may take only part of the bytes, so the loop sends the rest; an interrupted write is
  // retried.
  while (!bytes.empty()) {
    auto n = MAPSCAN_WRITE(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;  // nowhere left to show it
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

void StreamConsole::print(text_view t) {
  write_all(fd_, t);
  column_ += static_cast<int>(t.size());
}

void StreamConsole::end_line() {
  write_all(fd_, "\n");
  column_ = 1;
}

}  // namespace mapscan
