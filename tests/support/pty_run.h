// mapscan run as a person at a terminal meets it: on a pseudo-terminal of
// its own, keys typed into it, the screen's bytes read back.
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "support/launch.h"

namespace mapscan::testing {

class PtyRun {
 public:
  // Starts `program` in `dir`, the terminal its controlling terminal and
  // its standard files but where `how` says otherwise.
  PtyRun(const std::filesystem::path& program, const std::filesystem::path& dir,
         const Launch& how = {}) {
    termios mode{};
    cfmakeraw(&mode);
    mode.c_iflag = ICRNL | IXON;
    mode.c_oflag = OPOST | ONLCR;
    mode.c_lflag = ISIG | ICANON | ECHO | ECHOE | ECHOK | IEXTEN;
    mode.c_cflag = CS8 | CREAD;
    mode.c_cc[VINTR] = 3;
    mode.c_cc[VSUSP] = 26;
    mode.c_cc[VMIN] = 1;
    cfsetispeed(&mode, B38400);
    cfsetospeed(&mode, B38400);
    winsize size{24, 80, 0, 0};
    // posix_openpt and a session of the child's own, as forkpty does where
    // the system has it.
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    if (master_ < 0 || ::grantpt(master_) != 0 || ::unlockpt(master_) != 0)
      return;
    const std::string slave_name = ::ptsname(master_);
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setsid();
      int tty = ::open(slave_name.c_str(), O_RDWR);
      if (tty < 0) ::_exit(119);
#ifdef TIOCSCTTY
      ::ioctl(tty, TIOCSCTTY, 0);
#endif
      ::tcsetattr(tty, TCSANOW, &mode);
      ::ioctl(tty, TIOCSWINSZ, &size);
      for (int fd : {0, 1, 2}) ::dup2(tty, fd);
      if (tty > 2) ::close(tty);
      ::close(master_);
      ::setenv("TERM", how.term.c_str(), 1);
      if (how.no_color)
        ::setenv("NO_COLOR", how.no_color->c_str(), 1);
      else
        ::unsetenv("NO_COLOR");
      if (!apply(how, dir)) ::_exit(120);
      ::execl(program.c_str(), program.c_str(), static_cast<char*>(nullptr));
      ::_exit(121);
    }
    // Held open here, so the terminal's mode can be read after the end.
    slave_ = ::open(slave_name.c_str(), O_RDWR | O_NOCTTY);
    before_ = mode;
  }
  ~PtyRun() {
    if (pid_ > 0 && !done_) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(master_);
    if (slave_ >= 0) ::close(slave_);
  }
  PtyRun(const PtyRun&) = delete;
  PtyRun& operator=(const PtyRun&) = delete;

  // Reads until `text` has been shown or the time is up.
  bool wait_for(const std::string& text, int timeout_ms = 10000) {
    auto until = clock::now() + std::chrono::milliseconds(timeout_ms);
    while (output_.find(text) == std::string::npos) {
      if (!read_some(until)) return false;
    }
    return true;
  }
  // Resizes the terminal, as dragging its window does.
  void resize(unsigned short columns) {
    winsize size{24, columns, 0, 0};
    ::ioctl(master_, TIOCSWINSZ, &size);
  }
  void type(const std::string& keys) {
    (void)!::write(master_, keys.data(), keys.size());
  }
  // Reads to the end and waits for the program; its wait status, or -1
  // when it has not ended in time.
  int finish(int timeout_ms = 60000) {
    auto until = clock::now() + std::chrono::milliseconds(timeout_ms);
    int status = 0;
    while (clock::now() < until) {
      if (::waitpid(pid_, &status, WNOHANG) == pid_) {
        done_ = true;
        // What it wrote last is still to be read.
        while (read_some(clock::now() + std::chrono::milliseconds(50))) {
        }
        return status;
      }
      read_some(std::min(until, clock::now() + std::chrono::milliseconds(20)));
    }
    return -1;
  }
  const std::string& output() const { return output_; }
  // The terminal's mode is as it was before the run.
  bool mode_restored() const {
    termios now{};
    if (::tcgetattr(slave_, &now) != 0) return false;
    return now.c_lflag == before_.c_lflag && now.c_iflag == before_.c_iflag &&
           now.c_oflag == before_.c_oflag &&
           now.c_cc[VMIN] == before_.c_cc[VMIN];
  }

 private:
  using clock = std::chrono::steady_clock;
  bool read_some(clock::time_point until) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                    until - clock::now())
                    .count();
    if (left <= 0) return false;
    pollfd p{master_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left)) <= 0) return false;
    char buf[4096];
    ssize_t n = ::read(master_, buf, sizeof buf);
    if (n <= 0) return false;  // EIO: the program has gone
    output_.append(buf, static_cast<std::size_t>(n));
    return true;
  }
  pid_t pid_ = -1;
  int master_ = -1;
  int slave_ = -1;
  bool done_ = false;
  termios before_{};
  std::string output_;
};

}  // namespace mapscan::testing
