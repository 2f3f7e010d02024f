/*
 * Runs the driver's steps in table order and turns whatever ends the program into one exit status.
 * The last step hands control to the walk; finish(), on_escape() and fatal() leave by throwing
 * ProgramEnd, which run() catches before it closes files and resets the policy. For failed steps,
 * on_failure() and note_success() share last_failed_ and progressed_ to decide between going on,
 * jumping to the policy's step and a fatal end.
 */
#include "run/run_control.h"

#include <algorithm>
#include <array>

namespace mapscan {

// The driver's steps. Until the walk's policy is installed no policy is in
// force, so any failure is fatal.
struct DriverSteps {
  // The console is ready, and the Esc trap defined (Esc in any shift state)
  // and armed, before RunControl exists: whoever builds them does that.
  static Next console_ready(RunControl&) { return Next::follow(); }
  static Next trap_defined(RunControl&) { return Next::follow(); }
  static Next trap_armed(RunControl&) { return Next::follow(); }
  static Next enable_trap(RunControl& rc) {
    rc.keyboard_.enable_escape_trap();
    return Next::follow();
  }
  static Next build_nextmap_pattern(RunControl& rc) {
    rc.patterns_.nextmap = std::string(pattern_bytes::nextmap);
    return Next::follow();
  }
  static Next build_worldspawn_pattern(RunControl& rc) {
    rc.patterns_.worldspawn = std::string(pattern_bytes::worldspawn);
    return Next::follow();
  }
  static Next build_message_pattern(RunControl& rc) {
    rc.patterns_.message = std::string(pattern_bytes::message);
    return Next::follow();
  }
  static Next print_info_line(RunControl& rc) {
    rc.console_.print_line(rc.settings_.info_line);
    return Next::follow();
  }
  static Next print_please_wait(RunControl& rc) {
    rc.console_.print_line("Bitte Warten...");
    return Next::follow();
  }
  static Next print_wait(RunControl& rc) {
    rc.console_.print_line("wait...");
    return Next::follow();
  }
  static Next install_walk_policy(RunControl& rc) {
    rc.install(rc.walk_->policy);
    return Next::follow();
  }
  static Next start_walk(RunControl& rc) {
    rc.walk_->start(rc);
    // The walk ends the program; should it ever come back, end as it would.
    rc.finish();
  }
};

namespace {
using D = DriverSteps;
// run_program() looks up a start or jump by location but follows on by position, so the order here
// is the order of execution.
constexpr std::array<Step<RunControl>, 12> driver = {{
    {loc::D1, &D::console_ready},
    {loc::D2, &D::trap_defined},
    {loc::D3, &D::trap_armed},
    {loc::D4, &D::enable_trap},
    {loc::D5, &D::build_nextmap_pattern},
    {loc::D6, &D::build_worldspawn_pattern},
    {loc::D7, &D::build_message_pattern},
    {loc::D8, &D::print_info_line},
    {loc::D9, &D::print_please_wait},
    {loc::D10, &D::print_wait},
    {loc::D11, &D::install_walk_policy},
    {loc::D12, &D::start_walk},
}};
}  // namespace

std::string fatal_message(int number, int location) {
  return "Error " + std::to_string(number) +
         " at pgm-ctr: " + std::to_string(location);
}

RunControl::RunControl(WorkingDirectory& here, Console& console,
                       Keyboard& keyboard, Settings settings)
    : here_(here),
      console_(console),
      keyboard_(keyboard),
      settings_(std::move(settings)) {}

int RunControl::run(const Walk& walk) {
  // Set before the driver runs, because its last two steps read the policy and the start function
  // through this pointer.
  walk_ = &walk;
  int exit_status = status::clean;
  try {
    run_program<RunControl>(driver, *this, loc::D1);
    // Reached when the table is left without ProgramEnd, as when a policy takes a failure of the
    // last step and there is no step to follow.
    finish();
  } catch (const ProgramEnd& end) {
    exit_status = end.status;
  }
  // The common end: every map list keeps what was written to it; the files
  // are closed; the next prompt starts on a line of its own.
  try {
    // A failure to close changes neither the exit status nor the rest of the end.
    here_.close_all();
  } catch (const Failure&) {
  }
  if (console_.column() != 1) console_.end_line();
  policy_ = nullptr;
  return exit_status;
}

void RunControl::finish() {
  console_.print_line("Programmende");
  console_.print_line("end");
  throw ProgramEnd{error_count() > 0 ? status::had_errors : status::clean};
}

// Esc gives the clean status even when errors were counted, and prints no "end" line.
void RunControl::on_escape() {
  console_.print_line("Programmende");
  throw ProgramEnd{status::clean};
}

// The message gets no line end here; run() adds it when the column is not 1.
void RunControl::fatal(int number, int location) {
  if (console_.column() != 1) console_.end_line();
  console_.print(fatal_message(number, location));
  throw ProgramEnd{status::fatal};
}

Next RunControl::on_failure(const Failure& f, int location) {
  if (!policy_ || handling_ || f.number >= err::first_system)
    fatal(f.number, location);
  const ErrorPolicy& policy = *policy_;
  auto in = [](std::span<const int> set, int value) {
    return std::find(set.begin(), set.end(), value) != set.end();
  };
  // Without this, resume_at could lead back to the same failure forever. Say 305 is unrepeatable:
  // its first failure stores 305 and clears progressed_; if it is the next to fail again, the run
  // ends, unless a progress step succeeded in between.
  if (in(policy.unrepeatable, location) && last_failed_ == location &&
      !progressed_)
    fatal(f.number, location);
  last_failed_ = location;
  progressed_ = false;
  handling_ = true;
  // A failure raises one of the two counters at most. A location in `counted` counts whatever the
  // error number; passes_by matters only under counts_silent.
  if (policy.prints_fehler) {
    console_.print_line("fehler");
    ++fehler_;
  } else if (in(policy.counted, location) ||
             (policy.counts_silent && !in(policy.passes_by, f.number))) {
    ++counted_;
  }
  if (policy.closes_all_files) {
    try {
      here_.close_all();
    } catch (const Failure& g) {
      fatal(g.number, loc::scan_policy_close);
    }
  }
  handling_ = false;
  // A resume_at of 0 means no jump: the step after the failed one runs next.
  return policy.resume_at ? Next::go(policy.resume_at) : Next::follow();
}

// While progressed_ is set there is nothing to record, so the list is searched only after a
// failure.
void RunControl::note_success(int location) {
  if (progressed_ || !policy_) return;
  const auto& p = policy_->progress;
  if (std::find(p.begin(), p.end(), location) != p.end()) progressed_ = true;
}

}  // namespace mapscan
