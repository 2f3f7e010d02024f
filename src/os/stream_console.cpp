/*
 * Text gathers in one buffer that end_line writes out once it holds a block; flush empties that
 * buffer even when the write fails, so no text is tried twice.
 */
#include "os/stream_console.h"

#include <cerrno>

#include "os/write_all.h"

namespace mapscan {

StreamConsole::~StreamConsole() { flush(); }

void StreamConsole::flush() {
  if (line_.empty() || gone_) return;
  int e = write_all(fd_, line_);
  if (e == EPIPE)
    gone_ = true;
  else if (e != 0 && error_ == 0)
    error_ = e;
  line_.clear();
}

void StreamConsole::print(std::string_view t) {
  if (!gone_) line_ += t;
  column_ += static_cast<int>(t.size());
}

void StreamConsole::end_line() {
  if (!gone_) line_ += line_end_;
  column_ = 1;
  if (line_.size() >= block) flush();
}

}  // namespace mapscan
