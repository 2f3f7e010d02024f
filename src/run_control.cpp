#include "run_control.h"

#include <array>
#include <memory>

#include "run/step_runner.h"
#include "search/search_keys.h"
#include "walk/directory_walk.h"

namespace mapscan {

namespace {

// Until D11 installs the walk's policy no policy is in force, so any
// failure is fatal.
struct Driver {
  RunContext run;
  Keyboard& keyboard;
  const Settings& settings;
  SearchKeys keys;
};

Next enable_trap(Driver& d) {
  d.keyboard.enable_escape_trap();
  return Next::follow();
}
Next build_nextmap_key(Driver& d) {
  d.keys.build_nextmap();
  return Next::follow();
}
Next build_worldspawn_key(Driver& d) {
  d.keys.build_worldspawn();
  return Next::follow();
}
Next build_message_key(Driver& d) {
  d.keys.build_message();
  return Next::follow();
}
Next print_info_line(Driver& d) {
  d.run.console.print_line(d.settings.info_line);
  return Next::follow();
}
Next print_please_wait(Driver& d) {
  d.run.console.print_line("Bitte Warten...");
  return Next::follow();
}
Next print_wait(Driver& d) {
  d.run.console.print_line("wait...");
  return Next::follow();
}
Next install_walk_policy(Driver& d) {
  d.run.steps.install(&on_walk_error);
  return Next::follow();
}
// The pool that searches ahead from the current directory, in the walk's
// order, with the files the run leaves it; null when the settings give it
// no thread, or the run no files.
std::unique_ptr<ScanAhead> pool_for(Driver& d) {
  const AheadSettings& ahead = d.settings.ahead;
  if (ahead.threads == 0) return nullptr;
  const unsigned files = FileBudget::for_pool(ahead.spare_files());
  if (files == 0) return nullptr;
  std::shared_ptr<Directory> start;
  try {
    start = d.run.directory.share_current_directory();
  } catch (const Failure&) {
    return nullptr;
  }
  return std::make_unique<ScanAhead>(std::move(start), walk_order,
                                     archive_listing(), d.keys, ahead, files,
                                     d.settings.scan.cache, map_list_name);
}
// The walk comes back once the start directory is scanned: the run's end.
Next start_walk(Driver& d) {
  std::unique_ptr<ScanAhead> pool = pool_for(d);
  // The walk takes what the pool listed and read until the pool goes.
  struct Ahead {
    WorkingDirectory& directory;
    ~Ahead() { directory.take_listings_from(nullptr, nullptr); }
  } ahead{d.run.directory};
  d.run.directory.take_listings_from(pool.get(), pool.get());
  DirectoryScan scan(d.run, d.keys, d.settings.scan, pool.get());
  walk(d.run, scan);
  return Next::leave();
}

constexpr std::array<Step<Driver>, 12> program = {{
    // D1 to D3 are done before the run: see RunControl's constructor.
    {loc::D1, holds_its_number<Driver>},
    {loc::D2, holds_its_number<Driver>},
    {loc::D3, holds_its_number<Driver>},
    {loc::D4, enable_trap},
    {loc::D5, build_nextmap_key},
    {loc::D6, build_worldspawn_key},
    {loc::D7, build_message_key},
    {loc::D8, print_info_line},
    {loc::D9, print_please_wait},
    {loc::D10, print_wait},
    {loc::D11, install_walk_policy},
    {loc::D12, start_walk},
}};

}  // namespace

int RunControl::run() {
  StepRunner steps(directory_, console_, keyboard_, settings_.errors);
  Driver driver{{steps, directory_, console_}, keyboard_, settings_, {}};
  return steps.run(
      [&] { steps.run_program<Driver>(program, driver, loc::D1); });
}

}  // namespace mapscan
