/*
 * Opens the controlling terminal and, from begin_run to restore, changes its key mode, cursor and
 * colours. Both restore and the signal handler undo this through give_back, so the saved state
 * lies in file-level variables that a handler can reach. They describe one terminal, so the runs
 * of two objects must not overlap.
 */
#include "run/terminal.h"

#include <fcntl.h>
#include <langinfo.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <clocale>
#include <csignal>
#include <cstring>

namespace mapscan {

namespace {

constexpr char begin_sequence[] = "\x1b[?25l\x1b[0;37;40m";
constexpr char end_sequence[] = "\x1b[0m\x1b[?25h";

// What the signal handler needs, in a form it may touch.
int saved_fd = -1;
termios saved_mode;
volatile sig_atomic_t mode_saved = 0;
volatile sig_atomic_t screen_changed = 0;
volatile sig_atomic_t at_column_one = 1;

struct sigaction previous[3];
constexpr int handled[3] = {SIGINT, SIGTERM, SIGHUP};

void write_all(int fd, const char* s, std::size_t n) {
  while (n > 0) {
    ssize_t w = ::write(fd, s, n);
    if (w <= 0) return;
    s += w;
    n -= static_cast<std::size_t>(w);
  }
}

// Each flag is cleared once its part is undone, so a second call repeats nothing.
void give_back() {
  if (saved_fd < 0) return;
  if (screen_changed) {
    if (!at_column_one) write_all(saved_fd, "\r\n", 2);
    write_all(saved_fd, end_sequence, sizeof end_sequence - 1);
    screen_changed = 0;
  }
  if (mode_saved) {
    ::tcsetattr(saved_fd, TCSANOW, &saved_mode);
    mode_saved = 0;
  }
}

// Raising the signal again under its default action ends the process with the status that signal
// gives.
void on_signal(int sig) {
  give_back();
  ::signal(sig, SIG_DFL);
  ::raise(sig);
}

}  // namespace

void Terminal::note_column_one(bool at_one) { at_column_one = at_one ? 1 : 0; }

std::unique_ptr<Terminal> Terminal::open() {
  int fd = ::open("/dev/tty", O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (fd < 0) return nullptr;
  return std::unique_ptr<Terminal>(new Terminal(fd));
}

Terminal::Terminal(int fd) : fd_(fd) {
  // Without this, nl_langinfo would report the codeset of the "C" locale, not the user's.
  std::setlocale(LC_CTYPE, "");
  const char* codeset = ::nl_langinfo(CODESET);
  utf8_ = codeset && (std::strcmp(codeset, "UTF-8") == 0 ||
                      std::strcmp(codeset, "utf8") == 0);
}

Terminal::~Terminal() {
  restore();
  ::close(fd_);
}

int Terminal::width() const {
  winsize ws{};
  if (::ioctl(fd_, TIOCGWINSZ, &ws) == 0 && ws.ws_col > 0) return ws.ws_col;
  return 80;
}

// A bare newline returns to column one only where the terminal adds the carriage return itself,
// which takes both flags.
const char* Terminal::line_end() const {
  termios mode{};
  if (::tcgetattr(fd_, &mode) == 0 && (mode.c_oflag & OPOST) &&
      (mode.c_oflag & ONLCR))
    return "\n";
  return "\r\n";
}

bool Terminal::foreground() const { return ::tcgetpgrp(fd_) == ::getpgrp(); }

void Terminal::begin_run() {
  if (running_) return;
  running_ = true;
  saved_fd = fd_;
  struct sigaction sa {};
  sa.sa_handler = on_signal;
  sigemptyset(&sa.sa_mask);
  for (int i = 0; i < 3; ++i) ::sigaction(handled[i], &sa, &previous[i]);
  // Setting the mode from the background would stop the process with SIGTTOU; mode_saved then
  // stays 0 and give_back leaves the mode alone.
  if (foreground() && ::tcgetattr(fd_, &saved_mode) == 0) {
    termios keys = saved_mode;
    // ISIG is left as it was, so Ctrl-C can still raise SIGINT.
    keys.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
    keys.c_cc[VMIN] = 1;
    keys.c_cc[VTIME] = 0;
    // Set before the change, so that a signal arriving in between still restores the mode.
    mode_saved = 1;
    ::tcsetattr(fd_, TCSANOW, &keys);
  }
  screen_changed = 1;
  write_all(fd_, begin_sequence, sizeof begin_sequence - 1);
}

void Terminal::restore() {
  if (!running_) return;
  running_ = false;
  at_column_one = 1;  // the program ended its last line itself
  give_back();
  for (int i = 0; i < 3; ++i) ::sigaction(handled[i], &previous[i], nullptr);
  saved_fd = -1;
}

}  // namespace mapscan
