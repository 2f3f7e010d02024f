// RunControl: the program's entry, the driver's steps D1 to D12: it arms
// the Esc trap, builds the search keys, prints the banner, installs the
// walk's error policy and runs the walk from the current directory; then
// the run ends. It owns what the programs share at run time (the step
// runner, with the policy in force, Esc and the one end of the run; the
// search keys) and hands each only what it may touch.
#pragma once

#include <string>
#include <utility>

#include "os/console.h"
#include "os/error_output.h"
#include "os/keyboard.h"
#include "primitives/working_directory.h"
#include "scan/directory_scan.h"

namespace mapscan {

struct Settings {
  // The informational line of D8.
  std::string info_line;
  ScanSettings scan;
  // The threads that search archives ahead of the scan.
  AheadSettings ahead;
  // Where the run says what failed (none: it is not said).
  ErrorOutput* errors = nullptr;
};

class RunControl {
 public:
  // The console is ready, and the Esc trap defined (Esc in any shift state)
  // and armed, before: whoever builds them does that (D1 to D3).
  RunControl(WorkingDirectory& directory, Console& console, Keyboard& keyboard,
             Settings settings)
      : directory_(directory),
        console_(console),
        keyboard_(keyboard),
        settings_(std::move(settings)) {}

  // Runs mapscan in `directory`'s current directory, once; returns the exit
  // status.
  int run();

 private:
  WorkingDirectory& directory_;
  Console& console_;
  Keyboard& keyboard_;
  Settings settings_;
};

}  // namespace mapscan
