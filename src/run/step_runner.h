// StepRunner: runs mapscan's programs, tables of numbered steps (run/steps.h),
// under the error policy in force; services Esc at the start of every step;
// counts the run's errors; and ends the run, whatever ends it: the programs
// coming back (normal), Esc, or a failure no policy may take (fatal). Every
// failure that counts, and the fatal one, is also said on standard error
// (run/failure_messages.h); what the run passes by is not.
//
// Order of calls: run(body) once; within body, install() and run_program()
// as the programs need. One thread: the walk's.
#pragma once

#include <algorithm>
#include <cstddef>
#include <new>
#include <span>
#include <string>

#include "os/console.h"
#include "os/error_output.h"
#include "os/failure.h"
#include "os/keyboard.h"
#include "primitives/text.h"
#include "primitives/working_directory.h"
#include "run/failure_messages.h"
#include "run/locations.h"
#include "run/steps.h"

namespace mapscan {

// Exit statuses.
namespace status {
inline constexpr int clean = 0;
inline constexpr int had_errors = 1;
inline constexpr int fatal = 2;
}  // namespace status

// "Error N at pgm-ctr: L", the fatal end's message, without a line end.
text fatal_message(int number, int location);

class StepRunner {
 public:
  // `directory`'s files are what a policy closes, and what the end closes;
  // `errors` takes the messages (none: they are not said).
  StepRunner(WorkingDirectory& directory, Console& console, Keyboard& keyboard,
             ErrorOutput* errors = nullptr)
      : directory_(directory),
        console_(console),
        keyboard_(keyboard),
        messages_(console, errors) {}

  // Runs `body`, the programs of the run; returns the exit status. When it
  // comes back, the run ends normally ("Programmende", "end"); Esc and a
  // fatal failure end it at once, from within whatever step. Then every
  // file is closed (a map list keeps what was written to it) and the
  // console left at the start of a line.
  template <class Body>
  int run(Body body);

  // The policy in force; none (null) means any failure is fatal.
  void install(const ErrorPolicy* policy) { policy_ = policy; }
  const ErrorPolicy* policy() const { return policy_; }

  // Runs `program` from the step at `start` until a step leaves it.
  template <class Context>
  void run_program(std::span<const Step<Context>> program, Context& context,
                   int start);

  // Errors of the run: every "fehler", and every silent failure a policy
  // counts.
  long error_count() const { return fehler_ + counted_; }

 private:
  // Thrown from a step to end the run at once.
  struct RunEnd {
    int status;
  };
  int finish();
  [[noreturn]] void on_escape();
  [[noreturn]] void fatal(const Failure& f, int location);
  Next on_failure(const Failure& f, int location);
  // The path from the start of what `f` failed on.
  std::string where(const Failure& f);
  void say(const Failure& f);
  void note_success(int location);
  void wind_up();
  template <class Context>
  static std::size_t index_of(std::span<const Step<Context>> program,
                              int location);

  WorkingDirectory& directory_;
  Console& console_;
  Keyboard& keyboard_;
  FailureMessages messages_;
  // The fatal end's message, said once the console's last line is out.
  std::string last_words_;
  const ErrorPolicy* policy_ = nullptr;
  // A policy's own work (its close of all files) is under way: a failure
  // in it no policy may take.
  bool handling_ = false;
  long fehler_ = 0;
  long counted_ = 0;
  // For the policy's `unrepeatable` steps: the last step that failed, and
  // whether a `progress` step has succeeded since.
  int last_failed_ = 0;
  bool progressed_ = true;
};

template <class Body>
int StepRunner::run(Body body) {
  int exit_status = status::clean;
  try {
    body();
    exit_status = finish();
  } catch (const RunEnd& end) {
    exit_status = end.status;
  }
  wind_up();
  if (!last_words_.empty()) messages_.say(last_words_);
  return exit_status;
}

template <class Context>
std::size_t StepRunner::index_of(std::span<const Step<Context>> program,
                                 int location) {
  for (std::size_t i = 0; i < program.size(); ++i)
    if (program[i].location == location) return i;
  return program.size();
}

template <class Context>
void StepRunner::run_program(std::span<const Step<Context>> program,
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
