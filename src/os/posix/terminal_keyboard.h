// The Esc trap on a terminal: a reader thread takes every key typed during
// the run (so Esc never reaches the shell afterwards) and records Esc in a
// flag; asking for it costs one atomic load, no system call.
#pragma once

#include <atomic>

#include "os/keyboard.h"
#include "os/thread.h"

namespace mapscan {

class TerminalKeyboard final : public Keyboard {
 public:
  explicit TerminalKeyboard(int tty_fd) : tty_(tty_fd) {}
  ~TerminalKeyboard() override;
  TerminalKeyboard(const TerminalKeyboard&) = delete;
  TerminalKeyboard& operator=(const TerminalKeyboard&) = delete;

  void enable_escape_trap() override;
  bool escape_pressed(int) override {
    return pressed_.load(std::memory_order_relaxed);
  }
  void disable_escape_trap() override;

 private:
  void read_keys();
  int tty_;
  int wake_[2] = {-1, -1};
  std::atomic<bool> pressed_{false};
  Thread reader_;
};

}  // namespace mapscan
