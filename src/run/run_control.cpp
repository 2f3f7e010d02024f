#include "run/run_control.h"

#include <algorithm>
#include <array>

namespace mapscan {

// D1 to D12. Until D11 no policy is in force, so any failure is fatal.
struct DriverSteps {
  static Next d1(RunControl&) { return Next::follow(); }
  static Next d2(RunControl&) { return Next::follow(); }
  static Next d3(RunControl&) { return Next::follow(); }
  static Next d4(RunControl& rc) {
    rc.keyboard_.enable_escape_trap();
    return Next::follow();
  }
  static Next d5(RunControl& rc) {
    rc.patterns_.nextmap = text("nextmap\" \"");
    return Next::follow();
  }
  static Next d6(RunControl& rc) {
    rc.patterns_.worldspawn = text("classname\" \"worldspawn\"\n\"");
    return Next::follow();
  }
  static Next d7(RunControl& rc) {
    rc.patterns_.message = text("message\" \"");
    return Next::follow();
  }
  static Next d8(RunControl& rc) {
    rc.console_.print_line(rc.settings_.info_line);
    return Next::follow();
  }
  static Next d9(RunControl& rc) {
    rc.console_.print_line("Bitte Warten...");
    return Next::follow();
  }
  static Next d10(RunControl& rc) {
    rc.console_.print_line("wait...");
    return Next::follow();
  }
  static Next d11(RunControl& rc);
  static Next d12(RunControl& rc) {
    rc.walk_->start(rc);
    // The walk ends the program; should it ever come back, end as it would.
    rc.finish();
  }
};

namespace {
// D1 to D3 are done by whoever builds the console and keyboard: the console
// is ready and the trap defined and armed before RunControl exists; D4 turns
// recording on.
constexpr std::array<Step<RunControl>, 12> driver = {{
    {101, "D1", &DriverSteps::d1},
    {102, "D2", &DriverSteps::d2},
    {103, "D3", &DriverSteps::d3},
    {104, "D4", &DriverSteps::d4},
    {105, "D5", &DriverSteps::d5},
    {106, "D6", &DriverSteps::d6},
    {107, "D7", &DriverSteps::d7},
    {108, "D8", &DriverSteps::d8},
    {109, "D9", &DriverSteps::d9},
    {110, "D10", &DriverSteps::d10},
    {111, "D11", &DriverSteps::d11},
    {112, "D12", &DriverSteps::d12},
}};
}  // namespace

Next DriverSteps::d11(RunControl& rc) {
  rc.install(rc.walk_->policy);
  return Next::follow();
}

text fatal_message(int number, int location) {
  return "Error " + std::to_string(number) +
         " at pgm-ctr: " + std::to_string(location);
}

RunControl::RunControl(Primitives& primitives, Console& console,
                       Keyboard& keyboard, Settings settings)
    : primitives_(primitives),
      console_(console),
      keyboard_(keyboard),
      settings_(std::move(settings)) {}

int RunControl::run(const Walk& walk) {
  walk_ = &walk;
  int exit_status = status::clean;
  try {
    run_program<RunControl>(driver, *this, 101);
    finish();
  } catch (const ProgramEnd& end) {
    exit_status = end.status;
  }
  // The common end: every map list keeps what was written to it; the files
  // are closed; the next prompt starts on a line of its own.
  try {
    primitives_.close_all();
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

void RunControl::on_escape() {
  console_.print_line("Programmende");
  throw ProgramEnd{status::clean};
}

void RunControl::fatal(int number, int location) {
  if (console_.column() != 1) console_.end_line();
  console_.print(fatal_message(number, location));
  throw ProgramEnd{status::fatal};
}

Next RunControl::on_failure(const Failure& f, int location) {
  if (!policy_ || handling_ || f.number >= err::first_system)
    fatal(f.number, location);
  const ErrorPolicy& policy = *policy_;
  auto in = [](std::span<const int> set, int loc) {
    return std::find(set.begin(), set.end(), loc) != set.end();
  };
  if (in(policy.unrepeatable, location) && last_failed_ == location &&
      !progressed_)
    fatal(f.number, location);
  last_failed_ = location;
  progressed_ = false;
  handling_ = true;
  if (policy.prints_fehler) {
    console_.print_line("fehler");
    ++fehler_;
  } else if (in(policy.counted, location)) {
    ++counted_;
  }
  if (policy.closes_all_files) {
    try {
      primitives_.close_all();
    } catch (const Failure& g) {
      fatal(g.number, location_policy_close);
    }
  }
  handling_ = false;
  return policy.resume_at ? Next::go(policy.resume_at) : Next::follow();
}

void RunControl::note_success(int location) {
  if (progressed_ || !policy_) return;
  const auto& p = policy_->progress;
  if (std::find(p.begin(), p.end(), location) != p.end()) progressed_ = true;
}

}  // namespace mapscan
