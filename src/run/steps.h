// Numbered steps and the error policies that pick the step after a failure.
//
// A program is a table of steps in program order. A step does its work and
// names the step that follows; when one of its operations fails, the step is
// abandoned and the policy in force decides where the program goes on. The
// policies are data: what they print, whether they close all files, where
// they resume.
#pragma once

#include <span>

namespace mapscan {

// Where a program goes after a step: on in program order, to a named step,
// or back to whoever ran the program.
struct Next {
  int location;
  static constexpr Next follow() { return {0}; }
  static constexpr Next go(int location) { return {location}; }
  static constexpr Next leave() { return {-1}; }
  bool operator==(const Next&) const = default;
};

template <class Context>
struct Step {
  // Names the step in the fatal message: unique across the program.
  int location;
  const char* label;
  Next (*run)(Context&);
};

struct ErrorPolicy {
  const char* name;
  bool prints_fehler;
  bool closes_all_files;
  // The step to resume at; 0: the step after the failed one in program order.
  int resume_at;
  // Steps the program cannot do without (the way back up): when one fails a
  // second time before any `progress` step has succeeded, going on would
  // only repeat the same steps for ever, and the run ends fatally instead.
  std::span<const int> unrepeatable = {};
  std::span<const int> progress = {};
  // Steps whose failure is taken silently but still counts as an error of
  // the run (its exit status), as a directory that cannot be read does.
  std::span<const int> counted = {};
};

}  // namespace mapscan
