#include "os/posix/screen_console.h"

#include "os/cp437.h"
#include "os/posix/terminal.h"
#include "os/write_all.h"

namespace mapscan {

ScreenConsole::ScreenConsole(int fd, int width, bool utf8, std::string line_end)
    : fd_(fd),
      width_(width > 0 ? width : 80),
      utf8_(utf8),
      line_end_(std::move(line_end)) {}

void ScreenConsole::emit(const std::string& bytes) {
  write_all(fd_, bytes);
  Terminal::note_column_one(column_ == 1);
}

void ScreenConsole::print(std::string_view t) {
  out_.clear();
  // The wrap rules follow the terminal's width as it is now.
  if (Terminal::take_resize()) width_ = Terminal::width_of(fd_);
  const auto n = static_cast<long>(t.size());
  // A text that does not fit in the rest of the row but fits in a whole row
  // starts on the next one.
  if (column_ > 1 && n > width_ - column_ + 1 && n <= width_) {
    out_ += line_end_;
    column_ = 1;
  }
  for (char c : t) {
    auto b = static_cast<unsigned char>(c);
    if (b >= 0x20 && b < 0x7f)
      out_ += c;
    else if (utf8_)
      out_ += cp437_glyph(b);
    else
      out_ += '?';
    // A byte in the last column moves the cursor on at once.
    if (++column_ > width_) {
      out_ += line_end_;
      column_ = 1;
    }
  }
  emit(out_);
}

void ScreenConsole::end_line() {
  column_ = 1;
  emit(line_end_);
}

}  // namespace mapscan
