// The console with no terminal: the same lines, as plain text on a file
// descriptor (standard output), each ending in the system's end of a text
// line: "\n", or "\r\n" on Windows, as the program's other text there
// (--help, messages on standard error) and the map lists end theirs. Lines are
// held and written in blocks; the owner flushes at the end and before anything
// goes to standard error, so what is left (an unfinished line too) comes then.
//
// A reader that has gone (EPIPE: `mapscan | head`, a pager quit) is no
// failure of the run: from then on nothing more is written, and nothing is
// reported. Any other failed write is kept for output_error().
#pragma once

#include <string>
#include <utility>

#include "os/console.h"

namespace mapscan {

class StreamConsole final : public Console {
 public:
  explicit StreamConsole(int fd, std::string line_end = "\n")
      : fd_(fd), line_end_(std::move(line_end)) {}
  ~StreamConsole() override;
  StreamConsole(const StreamConsole&) = delete;
  StreamConsole& operator=(const StreamConsole&) = delete;
  void print(std::string_view t) override;
  void end_line() override;
  int column() const override { return column_; }
  int output_error() const override { return error_; }
  // Writes out what is held: the finished lines and the unfinished one.
  void flush() override;
  // Lines go out in blocks of about this size: a file or a pipe gains
  // nothing from a write per line, and a reader is woken once per block.
  static constexpr std::size_t block = std::size_t{32} << 10;

 private:
  int fd_;
  std::string line_end_;
  int column_ = 1;
  int error_ = 0;      // the first failed write's errno, never EPIPE
  bool gone_ = false;  // the reader has gone: lines are dropped
  std::string line_;   // printed, not yet written: lines and the one begun
};

}  // namespace mapscan
