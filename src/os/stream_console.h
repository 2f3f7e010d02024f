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

 private:
  int fd_;
  int column_ = 1;
};

}  // namespace mapscan
