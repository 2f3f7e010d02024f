// RunControl: the program's entry (the driver's steps: the Esc trap, the
// search texts, the banner, then the walk), the error policy in force, the
// step runner every program of mapscan runs on, and the one end of the
// program whatever its cause: normal, Esc or fatal.
#pragma once

#include <cstddef>
#include <functional>
#include <new>
#include <span>
#include <string>

#include "os/session.h"
#include "primitives/working_directory.h"
#include "run/locations.h"
#include "run/patterns.h"
#include "run/steps.h"

namespace mapscan {

struct Settings {
  // The informational line of D8.
  std::string info_line;
  // Threads that search archives ahead of the scan; 0: the scan reads every
  // archive itself. The output is the same either way.
  unsigned scan_ahead_threads = 0;
  // The files the process may still open, asked when the walk starts (the
  // Esc trap has its own by then): those threads take only what the run
  // leaves them.
  unsigned (*spare_files)() = [] { return plenty_of_files; };
  // A map-list line goes out in one write; false: a write per piece of it,
  // as the steps name them. The files and the output are the same.
  bool lines_whole = true;
};

// Exit statuses.
namespace status {
inline constexpr int clean = 0;
inline constexpr int had_errors = 1;
inline constexpr int fatal = 2;
}  // namespace status

// "Error N at pgm-ctr: L", the fatal end's message, without a line end.
std::string fatal_message(int number, int location);

class RunControl {
 public:
  RunControl(WorkingDirectory& here, Console& console, Keyboard& keyboard,
             Settings settings);

  // What D11 and D12 hand over to: the walk's error policy and its start.
  struct Walk {
    const ErrorPolicy* policy;
    std::function<void(RunControl&)> start;
  };
  // Runs the driver, which starts the walk; the walk ends the program.
  // Returns the exit status.
  int run(const Walk& walk);

  WorkingDirectory& working_directory() { return here_; }
  Console& console() { return console_; }
  const Settings& settings() const { return settings_; }
  const Patterns& patterns() const { return patterns_; }

  void install(const ErrorPolicy* policy) { policy_ = policy; }
  const ErrorPolicy* policy() const { return policy_; }

  // Runs `program` from the step at `start` until a step leaves it.
  template <class Context>
  void run_program(std::span<const Step<Context>> program, Context& context,
                   int start);

  // The walk's normal end, after its last scan.
  [[noreturn]] void finish();
  // Errors of the run: every "fehler", and every silent failure a policy
  // counts.
  long error_count() const { return fehler_ + counted_; }

 private:
  struct ProgramEnd {
    int status;
  };
  [[noreturn]] void on_escape();
  [[noreturn]] void fatal(int number, int location);
  Next on_failure(const Failure& f, int location);
  void note_success(int location);
  template <class Context>
  static std::size_t index_of(std::span<const Step<Context>> program,
                              int location);

  WorkingDirectory& here_;
  Console& console_;
  Keyboard& keyboard_;
  Settings settings_;
  Patterns patterns_;
  const ErrorPolicy* policy_ = nullptr;
  bool handling_ = false;
  long fehler_ = 0;
  long counted_ = 0;
  int last_failed_ = 0;
  bool progressed_ = true;
  const Walk* walk_ = nullptr;

  friend struct DriverSteps;
};

template <class Context>
std::size_t RunControl::index_of(std::span<const Step<Context>> program,
                                 int location) {
  for (std::size_t i = 0; i < program.size(); ++i)
    if (program[i].location == location) return i;
  return program.size();
}

template <class Context>
void RunControl::run_program(std::span<const Step<Context>> program,
                             Context& context, int start) {
  std::size_t i = index_of(program, start);
  while (i < program.size()) {
    const Step<Context>& step = program[i];
    if (keyboard_.escape_pressed(step.location)) on_escape();
    Next next = Next::follow();
    try {
      next = step.run(context);
      note_success(step.location);
    } catch (const Failure& f) {
      next = on_failure(f, step.location);
    } catch (const std::bad_alloc&) {
      next = on_failure(Failure{err::out_of_memory}, step.location);
    }
    if (next == Next::leave()) return;
    i = next == Next::follow() ? i + 1 : index_of(program, next.location);
  }
}

}  // namespace mapscan
