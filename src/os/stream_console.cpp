#include "os/stream_console.h"

#include "os/write_all.h"

namespace mapscan {

void StreamConsole::write(std::string_view bytes) {
  int e = write_all(fd_, bytes);
  if (e != 0 && error_ == 0) error_ = e;
}

void StreamConsole::print(std::string_view t) {
  write(t);
  column_ += static_cast<int>(t.size());
}

void StreamConsole::end_line() {
  write("\n");
  column_ = 1;
}

}  // namespace mapscan
