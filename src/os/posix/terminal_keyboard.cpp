#include "os/posix/terminal_keyboard.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>

#include "os/escape_decoder.h"

namespace mapscan {

namespace {
// Keys arrive as one burst; a lone ESC that nothing follows for this long
// was the Esc key.
constexpr int escape_pause_ms = 60;
}  // namespace

TerminalKeyboard::~TerminalKeyboard() { disable_escape_trap(); }

void TerminalKeyboard::enable_escape_trap() {
  if (reader_.joinable()) return;
  // pipe and fcntl, not pipe2: not every POSIX system has it, and no
  // process is started while the pipe is made.
  if (::pipe(wake_) != 0) return;
  ::fcntl(wake_[0], F_SETFD, FD_CLOEXEC);
  ::fcntl(wake_[1], F_SETFD, FD_CLOEXEC);
  reader_ = Thread([this] { read_keys(); });
}

void TerminalKeyboard::disable_escape_trap() {
  if (!reader_.joinable()) return;
  char b = 0;
  while (::write(wake_[1], &b, 1) < 0 && errno == EINTR) {
  }
  reader_.join();
  ::close(wake_[0]);
  ::close(wake_[1]);
  wake_[0] = wake_[1] = -1;
}

void TerminalKeyboard::read_keys() {
  EscapeDecoder decoder;
  for (;;) {
    pollfd fds[2] = {{tty_, POLLIN, 0}, {wake_[0], POLLIN, 0}};
    int n = ::poll(fds, 2, decoder.waiting() ? escape_pause_ms : -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents) return;
    if (n == 0) {
      if (decoder.pause()) pressed_.store(true, std::memory_order_relaxed);
      continue;
    }
    if (fds[0].revents & (POLLERR | POLLHUP | POLLNVAL)) return;
    // Sent to the background (Ctrl-Z, then bg): reading would stop the run.
    if (::tcgetpgrp(tty_) != ::getpgrp()) {
      ::poll(nullptr, 0, 100);
      continue;
    }
    char keys[64];
    ssize_t got = ::read(tty_, keys, sizeof keys);
    if (got < 0 && (errno == EINTR || errno == EAGAIN)) continue;
    if (got <= 0) return;
    if (decoder.feed({keys, static_cast<std::size_t>(got)}))
      pressed_.store(true, std::memory_order_relaxed);
  }
}

}  // namespace mapscan
