// ErrorOutput: where the program's messages go, standard error, one line at
// a time. Each line is written whole, in one write, so that lines of others
// sharing the stream are never cut into it.
//
// Threads: any; the run's messages come from the walk's thread alone.
#pragma once

#include <string_view>

namespace mapscan {

class ErrorOutput {
 public:
  virtual ~ErrorOutput() = default;
  // `line`, without its line end.
  virtual void write_line(std::string_view line) = 0;
};

// The process's standard error.
class StandardError final : public ErrorOutput {
 public:
  void write_line(std::string_view line) override;
};

}  // namespace mapscan
