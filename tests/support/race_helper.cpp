// The other writer of a tree, for the tests of races: waits until a given
// file is opened, then renames, exchanges, removes or makes names. Where it
// may (root, and a kernel with fanotify's permission events) the open
// waits for it to finish, so that the race is won every time, however
// loaded the machine; elsewhere it is told by inotify and acts at once.
//
//   race_helper WATCHED open|close_write OP A B [OP A B ...]
//
// OP is mv (A to B), xchg (A and B), rmdir (A), mkdir (A), symlink (B
// pointing to A) or mkfifo (A); unused arguments are "-". Prints "armed"
// once it watches, "done" once every OP is done; exits 1 if one failed.
#include <fcntl.h>
#include <sys/fanotify.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#ifndef RENAME_EXCHANGE
#define RENAME_EXCHANGE (1 << 1)
#endif

namespace {

int run(const std::string& op, const char* a, const char* b) {
  if (op == "mv") return ::rename(a, b);
  if (op == "xchg")
    return ::renameat2(AT_FDCWD, a, AT_FDCWD, b, RENAME_EXCHANGE);
  if (op == "rmdir") return ::rmdir(a);
  if (op == "mkdir") return ::mkdir(a, 0755);
  if (op == "symlink") return ::symlink(a, b);
  if (op == "mkfifo") return ::mkfifo(a, 0666);
  errno = EINVAL;
  return -1;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 6 || (argc - 3) % 3 != 0) {
    std::fprintf(stderr, "usage: race_helper WATCHED EVENT OP A B ...\n");
    return 2;
  }
  const std::string event = argv[2];
  auto act = [&] {
    int status = 0;
    for (int i = 3; i + 2 < argc; i += 3)
      if (run(argv[i], argv[i + 1], argv[i + 2]) != 0) {
        std::fprintf(stderr, "race_helper: %s %s %s: %s\n", argv[i],
                     argv[i + 1], argv[i + 2], std::strerror(errno));
        status = 1;
      }
    return status;
  };
  alignas(fanotify_event_metadata) char buf[4096];
  // Held open until the names are changed, then let through.
  int fan = event == "open" ? ::fanotify_init(FAN_CLASS_CONTENT | FAN_CLOEXEC,
                                              O_RDONLY | O_LARGEFILE)
                            : -1;
  if (fan >= 0 && ::fanotify_mark(fan, FAN_MARK_ADD, FAN_OPEN_PERM, AT_FDCWD,
                                  argv[1]) == 0) {
    std::printf("armed\n");
    std::fflush(stdout);
    ssize_t n;
    while ((n = ::read(fan, buf, sizeof buf)) <= 0)
      if (errno != EINTR) return 1;
    int status = act();
    ::fanotify_mark(fan, FAN_MARK_FLUSH, 0, AT_FDCWD, nullptr);
    const auto* e = reinterpret_cast<const fanotify_event_metadata*>(buf);
    for (; FAN_EVENT_OK(e, n); e = FAN_EVENT_NEXT(e, n)) {
      fanotify_response allow{e->fd, FAN_ALLOW};
      (void)!::write(fan, &allow, sizeof allow);
      if (e->fd >= 0) ::close(e->fd);
    }
    ::close(fan);  // and any open still held is let through
    std::printf("done\n");
    return status;
  }
  if (fan >= 0) ::close(fan);
  int in = ::inotify_init1(IN_CLOEXEC);
  uint32_t mask = event == "open" ? IN_OPEN : IN_CLOSE_WRITE;
  if (in < 0 || ::inotify_add_watch(in, argv[1], mask) < 0) {
    std::perror("inotify");
    return 1;
  }
  std::printf("armed\n");
  std::fflush(stdout);
  while (::read(in, buf, sizeof buf) <= 0) {
    if (errno != EINTR) return 1;
  }
  int status = act();
  std::printf("done\n");
  return status;
}
