// The console with no terminal: the same lines, as plain text on a file
// descriptor (standard output), each ending in "\n". A line is written
// whole, at its end (one write, not one per piece); what is left of an
// unfinished line at the end is written then.
#pragma once

#include <string>

#include "os/console.h"

namespace mapscan {

class StreamConsole final : public Console {
 public:
  explicit StreamConsole(int fd) : fd_(fd) {}
  ~StreamConsole() override;
  StreamConsole(const StreamConsole&) = delete;
  StreamConsole& operator=(const StreamConsole&) = delete;
  void print(std::string_view t) override;
  void end_line() override;
  int column() const override { return column_; }
  int output_error() const override { return error_; }
  // Writes the unfinished line.
  void flush() override;

 private:
  int fd_;
  int column_ = 1;
  int error_ = 0;     // the first failed write's errno
  std::string line_;  // the line so far, not yet written
};

}  // namespace mapscan
