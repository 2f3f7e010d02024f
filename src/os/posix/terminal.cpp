#include "os/posix/terminal.h"

#include <fcntl.h>
#include <langinfo.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>

#include "os/write_all.h"

namespace mapscan {

namespace {

// What the screen is sent around the run's text: the cursor hidden and
// light grey on black, then both given back. NO_COLOR (set, not empty)
// takes the colours away; a dumb terminal knows no control sequence.
struct ScreenCodes {
  const char* begin;
  const char* end;
};
constexpr ScreenCodes full_codes = {"\x1b[?25l\x1b[0;37;40m",
                                    "\x1b[0m\x1b[?25h"};
constexpr ScreenCodes colourless_codes = {"\x1b[?25l", "\x1b[?25h"};
constexpr ScreenCodes no_codes = {"", ""};

ScreenCodes codes_for_environment() {
  const char* term = std::getenv("TERM");
  if (term && std::strcmp(term, "dumb") == 0) return no_codes;
  const char* no_color = std::getenv("NO_COLOR");
  if (no_color && *no_color) return colourless_codes;
  return full_codes;
}

// What the signal handler needs, in a form it may touch.
int saved_fd = -1;
termios saved_mode;
termios run_mode;
volatile sig_atomic_t have_run_mode = 0;
volatile sig_atomic_t mode_saved = 0;
volatile sig_atomic_t draws = 0;  // the run's lines are drawn on it
volatile sig_atomic_t screen_changed = 0;
volatile sig_atomic_t at_column_one = 1;
volatile sig_atomic_t resized = 0;
ScreenCodes codes = full_codes;  // chosen before the handlers are set

constexpr int handled[] = {SIGINT, SIGTERM, SIGHUP, SIGTSTP, SIGCONT, SIGWINCH};
constexpr int handled_count = sizeof handled / sizeof handled[0];
struct sigaction previous[handled_count];

void give_back() {
  if (saved_fd < 0) return;
  if (screen_changed) {
    if (!at_column_one) write_all(saved_fd, "\r\n");
    write_all(saved_fd, codes.end);
    screen_changed = 0;
  }
  if (mode_saved) {
    ::tcsetattr(saved_fd, TCSANOW, &saved_mode);
    mode_saved = 0;
  }
}

bool in_foreground() {
  return saved_fd >= 0 && ::tcgetpgrp(saved_fd) == ::getpgrp();
}

// Continued after Ctrl-Z: the terminal is the run's again, but only in the
// foreground (touching its mode from the background would stop us again).
void take_again() {
  if (!in_foreground()) return;
  if (have_run_mode && ::tcsetattr(saved_fd, TCSANOW, &run_mode) == 0)
    mode_saved = 1;
  if (!draws) return;
  screen_changed = 1;
  write_all(saved_fd, codes.begin);
}

void on_signal(int sig) {
  int saved_errno = errno;
  if (sig == SIGWINCH) {
    resized = 1;
  } else if (sig == SIGCONT) {
    take_again();
  } else {
    give_back();
    // Die, or stop, as the signal would have had it; a stop comes back
    // here when the shell continues the program.
    struct sigaction dfl {
    }, ours{};
    dfl.sa_handler = SIG_DFL;
    sigemptyset(&dfl.sa_mask);
    ::sigaction(sig, &dfl, &ours);
    sigset_t set;
    sigemptyset(&set);
    sigaddset(&set, sig);
    ::sigprocmask(SIG_UNBLOCK, &set, nullptr);
    ::raise(sig);
    ::sigaction(sig, &ours, nullptr);
    // Still here: stopped and continued, or a stop nobody could take (no
    // shell with job control above us). Either way the run goes on.
    if (sig == SIGTSTP) take_again();
  }
  errno = saved_errno;
}

}  // namespace

void Terminal::note_column_one(bool at_one) { at_column_one = at_one ? 1 : 0; }

bool Terminal::take_resize() {
  if (!resized) return false;
  resized = 0;
  return true;
}

int Terminal::width_of(int fd) {
  winsize ws{};
  if (::ioctl(fd, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return 80;
}

std::unique_ptr<Terminal> Terminal::open() {
  int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  return std::unique_ptr<Terminal>(new Terminal(fd));
}

Terminal::Terminal(int fd) : fd_(fd) {
  std::setlocale(LC_CTYPE, "");
  const char* codeset = ::nl_langinfo(CODESET);
  utf8_ = codeset && (std::strcmp(codeset, "UTF-8") == 0 ||
                      std::strcmp(codeset, "utf8") == 0);
}

Terminal::~Terminal() {
  restore();
  ::close(fd_);
}

int Terminal::width() const { return width_of(fd_); }

const char* Terminal::line_end() const {
  termios mode{};
  if (::tcgetattr(fd_, &mode) == 0 && (mode.c_oflag & OPOST) &&
      (mode.c_oflag & ONLCR))
    return "\n";
  return "\r\n";
}

bool Terminal::foreground() const { return ::tcgetpgrp(fd_) == ::getpgrp(); }

void Terminal::begin_run(bool screen) {
  if (running_) return;
  running_ = true;
  saved_fd = fd_;
  draws = screen ? 1 : 0;
  codes = codes_for_environment();
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  sa.sa_flags = SA_RESTART;
  for (int i = 0; i < handled_count; ++i)
    ::sigaction(handled[i], &sa, &previous[i]);
  if (foreground() && ::tcgetattr(fd_, &saved_mode) == 0) {
    termios keys = saved_mode;
    keys.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    keys.c_cc[VMIN] = 1;
    keys.c_cc[VTIME] = 0;
    run_mode = keys;
    have_run_mode = 1;
    mode_saved = 1;
    ::tcsetattr(fd_, TCSANOW, &keys);
  }
  if (!screen) return;
  screen_changed = 1;
  write_all(fd_, codes.begin);
}

void Terminal::restore() {
  if (!running_) return;
  running_ = false;
  at_column_one = 1;  // the program ended its last line itself
  give_back();
  for (int i = 0; i < handled_count; ++i)
    ::sigaction(handled[i], &previous[i], nullptr);
  saved_fd = -1;
}

}  // namespace mapscan
