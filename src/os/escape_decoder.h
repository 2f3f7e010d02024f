// Tells the Esc key from the other keys that begin with an ESC byte.
//
// Terminals send Esc as a lone ESC, Alt-Esc as ESC ESC, and with extended
// key reporting a modified Esc as CSI 27;m;27~ or CSI 27;m u. Arrows,
// function keys and Alt with another key also begin with ESC but are not
// Esc. A lone ESC is known only when nothing follows it within a pause.
#pragma once

#include <string>
#include <string_view>

namespace mapscan {

class EscapeDecoder {
 public:
  // Takes typed bytes; true when they completed an Esc.
  bool feed(std::string_view bytes);
  // No byte came for a pause; true when that made a pending ESC the Esc key.
  bool pause();
  // An ESC waits for what follows it.
  bool waiting() const { return state_ != State::ground; }

 private:
  enum class State { ground, escape, csi, ss3 };
  bool csi_is_escape() const;
  State state_ = State::ground;
  std::string params_;
};

}  // namespace mapscan
