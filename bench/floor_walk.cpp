// floor_walk: the least a walk of a tree can do on Linux, to measure the
// walk against: every directory opened, read with getdents64 to its end,
// and closed, subdirectories by openat from their parent; nothing is
// written. Prints the number of directories.
//
//   floor_walk DIR
#include <dirent.h>
#include <fcntl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstring>

namespace {

long walk(int fd) {
  long dirs = 1;
  alignas(8) char buf[32768];
  for (;;) {
    long n = ::syscall(SYS_getdents64, fd, buf, sizeof buf);
    if (n <= 0) break;
    for (long at = 0; at < n;) {
      struct Raw {
        std::uint64_t inode;
        std::int64_t offset;
        unsigned short length;
        unsigned char type;
        char name[1];
      };
      const auto* d = reinterpret_cast<const Raw*>(buf + at);
      at += d->length;
      if (d->type != DT_DIR || std::strcmp(d->name, ".") == 0 ||
          std::strcmp(d->name, "..") == 0)
        continue;
      int sub = ::openat(fd, d->name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW);
      if (sub < 0) continue;
      dirs += walk(sub);
    }
  }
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
