// The console on a Windows console window: every byte one cell, drawn as
// its code page 437 glyph (written as a wide character, so no byte from an
// archive acts as a control), the text screen's wrap rules at the console's
// width, which itself moves the cursor on after the last column.
#pragma once

#include <string>

#include "os/console.h"

namespace mapscan {

class Win32Console final : public Console {
 public:
  Win32Console(void* output, int width);
  void print(std::string_view t) override;
  void end_line() override;
  int column() const override { return column_; }

 private:
  void emit(const std::wstring& w);
  void* output_;
  int width_;
  int column_ = 1;
  std::wstring out_;
};

}  // namespace mapscan
