// Numbered steps and the error policies that pick the step after a failure.
//
// A program (the driver, the walk, the directory scan) is a table of steps
// in program order, each with a location (run/locations.h). The runner
// (StepRunner::run_program) checks for Esc at the start of every step,
// runs it, and goes where it says: on in program order, to a named
// location, or back to the caller. When an operation fails, its step is
// abandoned and the policy in force picks where the program goes on. The
// policies are data: what they print, whether they close all files, where
// they resume.
//
// The numbering is what a user sees: the fatal message names the location
// of the failed step. So a step that does nothing keeps its place in the
// table: Esc is still serviced there, and failures still resume after it.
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
  Next (*run)(Context&);
};

// A step whose work is done elsewhere, or not needed, but whose place stays:
// Esc is serviced there, and a failure before it resumes there.
template <class Context>
Next holds_its_number(Context&) {
  return Next::follow();
}

// Written with designated initializers, so that each reads as the rule it
// is: {.prints_fehler = true, .closes_all_files = true}.
struct ErrorPolicy {
  bool prints_fehler = false;
  bool closes_all_files = false;
  // The step to resume at; 0: the step after the failed one in program order.
  int resume_at = 0;
  // Steps the program cannot do without (the way back up): when one fails a
  // second time before any `progress` step has succeeded, going on would
  // only repeat the same steps for ever, and the run ends fatally instead.
  std::span<const int> unrepeatable = {};
  std::span<const int> progress = {};
  // Which failures taken silently still count as errors of the run (its
  // exit status): every one at the `counted` steps; with `counts_silent`,
  // also every other one whose number is not in `passes_by`, what the
  // program simply passes by (a plain file tried as a directory, a
  // directory it may not enter). So a directory lost for want of open
  // files or memory is never a silent skip.
  std::span<const int> counted = {};
  bool counts_silent = false;
  std::span<const int> passes_by = {};
};

}  // namespace mapscan
