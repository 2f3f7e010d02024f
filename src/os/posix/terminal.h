// The controlling terminal: the console's screen and the keyboard's keys.
//
// For the run its input is switched to single keys without echo (signals
// stay on); where it is the run's screen too, the cursor is hidden and text
// is light grey on black (no colours where NO_COLOR is set and not empty,
// neither where TERM is dumb). restore() gives all of it back, also when
// SIGINT, SIGTERM or SIGHUP end the process, and while Ctrl-Z has stopped it.
#pragma once

#include <memory>

namespace mapscan {

class Terminal {
 public:
  // The process's controlling terminal, or null when it has none.
  static std::unique_ptr<Terminal> open();
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  int fd() const { return fd_; }
  int width() const;
  // Whether the terminal takes UTF-8, going by the locale.
  bool utf8() const { return utf8_; }
  // What moves the cursor to the start of the next row.
  const char* line_end() const;
  // Whether this process may read keys: it is in the foreground.
  bool foreground() const;

  // `screen`: the run's lines are drawn here; otherwise they go elsewhere
  // (standard output redirected) and only the keys are taken.
  void begin_run(bool screen);
  void restore();

  // Kept current by the console for the signal handler: a line is ended
  // before the shell prompt when the cursor is not in column 1.
  static void note_column_one(bool at_column_one);
  // Whether the terminal was resized since last asked.
  static bool take_resize();
  // The width of the terminal on fd, 80 when it cannot be known.
  static int width_of(int fd);

 private:
  explicit Terminal(int fd);
  int fd_;
  bool utf8_ = false;
  bool running_ = false;
};

}  // namespace mapscan
