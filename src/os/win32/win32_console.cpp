/*
 * Turns each byte into one wide character through a table built on first use, and writes the
 * result straight to the console. column_ follows the cursor by counting and is not read back from
 * the console, so output must pass through print and end_line.
 */
#include "os/win32/win32_console.h"

#include <windows.h>

#include <array>

#include "os/cp437.h"

namespace mapscan {

namespace {

// Every glyph of the screen is one UTF-16 unit.
const std::array<wchar_t, 256>& glyphs() {
  static const std::array<wchar_t, 256> table = [] {
    std::array<wchar_t, 256> t{};
    for (int b = 0; b < 256; ++b) {
      std::string_view g = cp437_glyph(static_cast<unsigned char>(b));
      wchar_t w = L'?';
      ::MultiByteToWideChar(CP_UTF8, 0, g.data(), static_cast<int>(g.size()),
                            &w, 1);
      t[static_cast<std::size_t>(b)] = w;
    }
    return t;
  }();
  return table;
}

}  // namespace

Win32Console::Win32Console(void* output, int width)
    : output_(output), width_(width > 0 ? width : 80) {}

void Win32Console::emit(const std::wstring& w) {
  DWORD written = 0;
  // A call may write only part, so the rest is offered again; a failed or empty write drops it
  // silently.
  for (std::size_t at = 0; at < w.size(); at += written) {
    if (!::WriteConsoleW(output_, w.data() + at,
                         static_cast<DWORD>(w.size() - at), &written,
                         nullptr) ||
        written == 0)
      return;
  }
}

void Win32Console::print(std::string_view t) {
  out_.clear();
  const auto n = static_cast<long>(t.size());
  // At width 80 and column 75 six cells are left: a text of 10 starts a new line first, while one
  // of 100 starts here and wraps.
  if (column_ > 1 && n > width_ - column_ + 1 && n <= width_) {
    out_ += L"\r\n";
    column_ = 1;
  }
  for (char c : t) {
    out_ += glyphs()[static_cast<unsigned char>(c)];
    if (++column_ > width_) column_ = 1;  // the console wraps by itself
  }
  emit(out_);
}

void Win32Console::end_line() {
  column_ = 1;
  emit(L"\r\n");
}

}  // namespace mapscan
