// The console with no terminal: the same lines, as plain text on a file
// descriptor (standard output), each ending in "\n".
#pragma once

#include "os/console.h"

namespace mapscan {

class StreamConsole final : public Console {
 public:
  explicit StreamConsole(int fd) : fd_(fd) {}
  void print(std::string_view t) override;
  void end_line() override;
  int column() const override { return column_; }
  int output_error() const override { return error_; }

 private:
  void write(std::string_view bytes);

  int fd_;
  int column_ = 1;
  int error_ = 0;  // the first failed write's errno
};

}  // namespace mapscan
