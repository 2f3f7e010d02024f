/*
 * Runs typed bytes through a small state machine that outlives each call, so a key sequence split
 * over several reads is still recognised. feed reports an Esc completed by its bytes, and pause
 * settles an ESC that nothing followed.
 */
#include "os/escape_decoder.h"

namespace mapscan {

namespace {
constexpr char esc = '\x1b';
}

bool EscapeDecoder::csi_is_escape() const {
  // CSI 27;m;27~ (modifyOtherKeys) or CSI 27u / CSI 27;m u (kitty, CSI u).
  std::string_view p = params_;
  if (p.empty()) return false;
  char final = p.back();
  p.remove_suffix(1);
  // For 27;5;27~ the final ~ is taken off and 27;5;27 passes both tests; an arrow's lone A fails
  // on its final byte.
  if (final == '~') return p.starts_with("27;") && p.ends_with(";27");
  if (final == 'u') return p == "27" || p.starts_with("27;");
  return false;
}

bool EscapeDecoder::feed(std::string_view bytes) {
  bool pressed = false;
  for (char c : bytes) {
    switch (state_) {
      case State::ground:
        if (c == esc) state_ = State::escape;
        break;
      case State::escape:
        if (c == esc) {  // Alt-Esc
          pressed = true;
          state_ = State::ground;
        } else if (c == '[') {
          params_.clear();
          state_ = State::csi;
        } else if (c == 'O') {
          state_ = State::ss3;
        } else {
          state_ = State::ground;  // Alt with another key
        }
        break;
      case State::csi:
        // An ESC inside a sequence abandons it and starts a new one.
        if (c == esc) {
          state_ = State::escape;
        } else if (c >= 0x40 && c <= 0x7e) {
          params_ += c;
          pressed = pressed || csi_is_escape();
          // Caps what an endless sequence can store; further bytes are dropped, but the final one
          // still ends it.
          state_ = State::ground;
        } else if (params_.size() < 32) {
          params_ += c;
        }
        break;
      case State::ss3:
        state_ = c == esc ? State::escape : State::ground;
        break;
    }
  }
  return pressed;
}

bool EscapeDecoder::pause() {
  // Only a bare ESC counts; a sequence cut off midway is dropped.
  bool lone = state_ == State::escape;
  state_ = State::ground;
  return lone;
}

}  // namespace mapscan
