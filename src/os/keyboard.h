// The Esc trap. A press is recorded when it happens and consumed; the
// program asks at the start of every step, so asking must be cheap.
#pragma once

namespace mapscan {

class Keyboard {
 public:
  virtual ~Keyboard() = default;
  // Starts recording Esc, in any shift state.
  virtual void enable_escape_trap() = 0;
  // `next_step` is the location of the step about to begin.
  virtual bool escape_pressed(int next_step) = 0;
  // Stops taking keys, at the program's end.
  virtual void disable_escape_trap() {}
};

// For runs without a keyboard.
class NoKeyboard final : public Keyboard {
 public:
  void enable_escape_trap() override {}
  bool escape_pressed(int) override { return false; }
};

}  // namespace mapscan
