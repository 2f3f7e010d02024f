// A directory's entries straight from Linux's getdents64: no stat or fcntl
// around the reading, as readdir's fdopendir needs.
#pragma once

#if defined(__linux__)
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>

#if defined(SYS_getdents64)
#define MAPSCAN_HAVE_GETDENTS 1

namespace mapscan {

// Calls `take(name, d_type)` for each entry of `fd` from where its offset
// stands to the end; false, errno set, when reading fails. A directory
// removed meanwhile reads as ended, as readdir has it. The buffer is on the
// heap: a stack of 32 KB (ulimit -s 32) must hold the whole run.
template <class Take>
bool for_each_dirent(int fd, Take take) {
  constexpr std::size_t size = 32768;
  std::unique_ptr<std::uint64_t[]> buf(new (std::nothrow)
                                           std::uint64_t[size / 8]);
  if (!buf) {
    errno = ENOMEM;
    return false;
  }
  for (;;) {
    long n = ::syscall(SYS_getdents64, fd, buf.get(), size);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == ENOENT) return true;
    if (n < 0) return false;
    if (n == 0) return true;
    for (long at = 0; at < n;) {
      struct Raw {
        std::uint64_t inode;
        std::int64_t offset;
        unsigned short length;
        unsigned char type;
        char name[1];
      };
      const auto* d = reinterpret_cast<const Raw*>(
          reinterpret_cast<const char*>(buf.get()) + at);
      take(d->name, d->type);
      at += d->length;
    }
  }
}

}  // namespace mapscan
#endif
#endif
