#include "os/write_all.h"

#include <cerrno>

#ifdef _WIN32
#include <io.h>
#define MAPSCAN_WRITE(fd, p, n) ::_write(fd, p, static_cast<unsigned>(n))
#else
#include <unistd.h>
#define MAPSCAN_WRITE(fd, p, n) ::write(fd, p, n)
#endif

namespace mapscan {

int write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    auto n = MAPSCAN_WRITE(fd, bytes.data(), bytes.size());
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return errno;
    if (n == 0) return ENOSPC;
    bytes.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

}  // namespace mapscan
