// The console on a terminal, drawn as the PC text screen drew it: every
// byte one cell, control bytes and bytes from 0x80 as their code page 437
// glyphs (so nothing copied from an archive acts as a control sequence), and
// the screen's wrap rules with the terminal's width.
#pragma once

#include <string>

#include "os/console.h"
#include "os/stream_console.h"

namespace mapscan {

class ScreenConsole final : public Console {
 public:
  // `utf8`: the glyphs can be shown; otherwise bytes outside printable
  // ASCII show as "?". `line_end`: what takes the cursor to the start of
  // the next row ("\n" where the terminal adds the carriage return).
  ScreenConsole(int fd, int width, bool utf8, std::string line_end = "\r\n");

  void print(std::string_view t) override;
  void end_line() override;
  int column() const override { return column_; }

 private:
  void emit(const std::string& bytes);
  int fd_;
  int width_;
  bool utf8_;
  std::string line_end_;
  int column_ = 1;
  std::string out_;
};

}  // namespace mapscan
