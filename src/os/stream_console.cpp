#include "os/stream_console.h"

#include "os/write_all.h"

namespace mapscan {

void StreamConsole::print(std::string_view t) {
  write_all(fd_, t);
  column_ += static_cast<int>(t.size());
}

void StreamConsole::end_line() {
  write_all(fd_, "\n");
  column_ = 1;
}

}  // namespace mapscan
