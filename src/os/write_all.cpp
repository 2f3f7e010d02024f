#include "os/write_all.h"

#include <cerrno>

#ifdef _WIN32
#include <io.h>
#include <windows.h>
#define MAPSCAN_WRITE(fd, p, n) ::_write(fd, p, static_cast<unsigned>(n))
#else
#include <unistd.h>
#define MAPSCAN_WRITE(fd, p, n) ::write(fd, p, n)
#endif

namespace mapscan {

int write_all(int fd, std::string_view bytes, std::size_t* done) {
  std::size_t written = 0;
  int error = 0;
  while (written < bytes.size()) {
    auto n = MAPSCAN_WRITE(fd, bytes.data() + written, bytes.size() - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      error = n < 0 ? errno : ENOSPC;
#ifdef _WIN32
      // A pipe whose reader has gone (closing, closed, or no longer
      // connected), as POSIX says it: the C library calls it EINVAL.
      DWORD code = ::GetLastError();
      if (n < 0 && (code == ERROR_BROKEN_PIPE || code == ERROR_NO_DATA ||
                    code == ERROR_PIPE_NOT_CONNECTED))
        error = EPIPE;
#endif
      break;
    }
    written += static_cast<std::size_t>(n);
  }
  if (done) *done = written;
  return error;
}

}  // namespace mapscan
