#include "run/step_runner.h"

namespace mapscan {

text fatal_message(int number, int location) {
  return "Error " + std::to_string(number) +
         " at pgm-ctr: " + std::to_string(location);
}

int StepRunner::finish() {
  console_.print_line("Programmende");
  console_.print_line("end");
  return error_count() > 0 ? status::had_errors : status::clean;
}

void StepRunner::on_escape() {
  console_.print_line("Programmende");
  throw RunEnd{status::clean};
}

void StepRunner::fatal(const Failure& f, int location) {
  if (console_.column() != 1) console_.end_line();
  console_.print(fatal_message(f.number, location));
  try {
    last_words_ = fatal_line(f, where(f), location);
  } catch (...) {  // without memory, or a path, the message goes unsaid
  }
  throw RunEnd{status::fatal};
}

std::string StepRunner::where(const Failure& f) {
  return f.where.empty() ? directory_.path_below_start({}) : f.where;
}

void StepRunner::say(const Failure& f) {
  // A file not open is one whose open failed, or that the policy closed
  // after a failure: that one was said.
  if (f.number == err::file_not_open) return;
  try {
    messages_.went_on(f, where(f), directory_.path_below_start({}));
  } catch (...) {  // without memory, or a path, the message goes unsaid
  }
}

void StepRunner::wind_up() {
  try {
    directory_.close_everything();
  } catch (const Failure&) {
  }
  // The next prompt starts on a line of its own.
  if (console_.column() != 1) console_.end_line();
  policy_ = nullptr;
}

Next StepRunner::on_failure(const Failure& f, int location) {
  if (!policy_ || handling_ || f.number >= err::first_system)
    fatal(f, location);
  const ErrorPolicy& policy = *policy_;
  auto in = [](std::span<const int> set, int value) {
    return std::find(set.begin(), set.end(), value) != set.end();
  };
  if (in(policy.unrepeatable, location) && last_failed_ == location &&
      !progressed_)
    fatal(f, location);
  last_failed_ = location;
  progressed_ = false;
  handling_ = true;
  if (policy.prints_fehler) {
    console_.print_line("fehler");
    ++fehler_;
    say(f);
  } else if (in(policy.counted, location) ||
             (policy.counts_silent && !in(policy.passes_by, f.number))) {
    ++counted_;
    say(f);
  }
  if (policy.closes_all_files) {
    try {
      directory_.close_everything();
    } catch (const Failure& g) {
      fatal(g, loc::scan_policy_close);
    }
  }
  handling_ = false;
  return policy.resume_at ? Next::go(policy.resume_at) : Next::follow();
}

void StepRunner::note_success(int location) {
  if (progressed_ || !policy_) return;
  const auto& p = policy_->progress;
  if (std::find(p.begin(), p.end(), location) != p.end()) progressed_ = true;
}

}  // namespace mapscan
