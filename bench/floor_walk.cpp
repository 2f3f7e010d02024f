// floor_walk: the least a walk of a tree can do on Linux, to measure the
// walk against: every directory opened, read with getdents64 to its end,
// and closed, subdirectories by openat from their parent; nothing is
// written. Prints the number of directories.
//
//   floor_walk DIR
#include <dirent.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "os/posix/getdents.h"

namespace {

long walk(int fd) {
  long dirs = 1;
  mapscan::for_each_dirent(fd, [&](const char* name, unsigned char type) {
    if (type != DT_DIR || std::strcmp(name, ".") == 0 ||
        std::strcmp(name, "..") == 0)
      return;
    int sub = ::openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
    if (sub >= 0) dirs += walk(sub);
  });
  ::close(fd);
  return dirs;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fputs("usage: floor_walk DIR\n", stderr);
    return 2;
  }
  int fd = ::open(argv[1], O_RDONLY | O_DIRECTORY);
  if (fd < 0) {
    std::perror(argv[1]);
    return 1;
  }
  std::printf("%ld\n", walk(fd));
  return 0;
}
