#include <fcntl.h>
#include <poll.h>
// What glibc's loader found of the processor (its inline functions say
// _Bool, which clang's C++ does not take: there the compiler's probe).
#if (defined(__x86_64__) || defined(__i386__)) && !defined(__clang__) && \
    __has_include(<sys/platform/x86.h>)
#include <sys/platform/x86.h>
#define MAPSCAN_LOADER_CPU_FEATURES 1
#endif
#include <sched.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#if defined(__linux__)
#include <linux/magic.h>
#include <sys/vfs.h>
#endif
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <optional>
#include <thread>
#include <vector>

#include "os/posix/getdents.h"
#include "os/posix/posix_disk.h"
#include "os/posix/screen_console.h"
#include "os/posix/terminal.h"
#include "os/posix/terminal_keyboard.h"
#include "os/session.h"

namespace mapscan {

namespace {

// Nothing outside the tree ends the run before its map lists are written:
// a reader of standard output that has gone is an EPIPE the console takes,
// and a map list past the file-size limit an EFBIG the scan's policy takes,
// as a full disk.
void keep_running_on_signals_of_output() {
  ::signal(SIGPIPE, SIG_IGN);
  ::signal(SIGXFSZ, SIG_IGN);
}

// A standard stream closed (`2>&-`) would give its number to the next file
// opened, a map list say, and what is said there would go into that file.
// Each is held by a file opened for reading only, so that writing it
// fails as on a closed one.
void hold_closed_standard_streams() {
  for (const int stream : {STDOUT_FILENO, STDERR_FILENO}) {
    if (::fcntl(stream, F_GETFD) >= 0 || errno != EBADF) continue;
    int held = ::open("/dev/null", O_RDONLY | O_NOCTTY);
    if (held < 0) held = ::open("/", O_RDONLY | O_DIRECTORY);
    if (held < 0 || held == stream) continue;
    ::dup2(held, stream);
    ::close(held);
  }
}

// Standard output is a pipe (or a socket): what reads it may be a pager on
// the same terminal.
bool output_is_pipe() {
  struct stat st {};
  return ::fstat(STDOUT_FILENO, &st) == 0 &&
         (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode));
}

class PosixSession final : public Session {
 public:
  PosixSession() : tty_(Terminal::open()) {
    keep_running_on_signals_of_output();
    // The lines go where standard output goes. The screen is drawn only
    // when that is a terminal; redirected to a file, Esc is still read
    // from the controlling terminal. Into a pipe the terminal is left
    // alone: a pager at the other end reads its keys from it and keeps its
    // mode, and would give back ours when it quits (`mapscan | less` left
    // the shell without echo), so Ctrl-C is what stops such a run.
    const bool screen = tty_ && ::isatty(STDOUT_FILENO);
    if (tty_ && !screen && output_is_pipe()) tty_.reset();
    if (tty_) tty_->begin_run(screen);
    if (screen)
      console_ = std::make_unique<ScreenConsole>(
          tty_->fd(), tty_->width(), tty_->utf8(), tty_->line_end());
    else
      console_ = std::make_unique<StreamConsole>(STDOUT_FILENO);
    // Keys are ours only in the foreground: reading them from the
    // background would stop the process.
    if (tty_ && tty_->foreground())
      keys_ = std::make_unique<TerminalKeyboard>(tty_->fd());
  }
  ~PosixSession() override { end(); }

  std::unique_ptr<Disk> open_disk() override {
    return std::make_unique<PosixDisk>();
  }
  void end() override {
    if (keys_) keys_->disable_escape_trap();
    if (tty_) tty_->restore();
  }

 private:
  std::unique_ptr<Terminal> tty_;
};

}  // namespace

std::unique_ptr<Session> start_session() {
  // Before anything is opened, the terminal first.
  hold_closed_standard_streams();
  return std::make_unique<PosixSession>();
}

unsigned usable_cores() {
#ifdef CPU_COUNT  // the cores the process is bound to (taskset, cgroups)
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0)
    return static_cast<unsigned>(CPU_COUNT(&set));
#endif
  return std::max(1u, std::thread::hardware_concurrency());
}

namespace {
#if defined(MAPSCAN_HAVE_GETDENTS) && defined(PROC_SUPER_MAGIC)
// The descriptors open now, as Linux lists them: a few calls, where a poll
// of thousands costs a good part of a short run. None where /proc is not
// the kernel's.
std::optional<unsigned> listed_open_files() {
  const int fd = ::open("/proc/self/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  struct statfs fs {};
  unsigned names = 0;
  const bool listed =
      ::fstatfs(fd, &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC &&
      for_each_dirent(fd, [&](const char* name, unsigned char) {
        if (std::strcmp(name, ".") != 0 && std::strcmp(name, "..") != 0)
          ++names;
      });
  ::close(fd);
  if (!listed || names == 0) return std::nullopt;
  return names - 1;  // the listing's own
}
#endif

unsigned poll_spare_files(const rlimit& limit) {
  // Descriptors are handed out lowest first, so those open now are found
  // among the first few thousand, all asked at once: poll marks every one
  // that is not open.
  constexpr rlim_t probed = 4096;
  std::vector<pollfd> fds(std::min(limit.rlim_cur, probed));
  for (std::size_t fd = 0; fd < fds.size(); ++fd)
    fds[fd] = {static_cast<int>(fd), 0, 0};
  if (::poll(fds.data(), fds.size(), 0) < 0) return 0;  // unknown: none spare
  unsigned open = 0;
  for (const pollfd& p : fds)
    if (!(p.revents & POLLNVAL)) ++open;
  return static_cast<unsigned>(limit.rlim_cur) - open;
}
}  // namespace

unsigned spare_files_now() {
  rlimit limit{};
  if (::getrlimit(RLIMIT_NOFILE, &limit) != 0 ||
      limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= plenty_of_files)
    return plenty_of_files;
#if defined(MAPSCAN_HAVE_GETDENTS) && defined(PROC_SUPER_MAGIC)
  if (const std::optional<unsigned> open = listed_open_files())
    return *open >= limit.rlim_cur
               ? 0
               : static_cast<unsigned>(limit.rlim_cur) - *open;
#endif
  return poll_spare_files(limit);
}

unsigned spare_files() {
  static const unsigned spare = spare_files_now();
  return spare;
}

bool processor_has_avx2() {
#if MAPSCAN_LOADER_CPU_FEATURES
  return CPU_FEATURE_ACTIVE(AVX2);
#elif defined(__x86_64__) || defined(__i386__)
  return __builtin_cpu_supports("avx2");
#else
  return false;
#endif
}

}  // namespace mapscan
