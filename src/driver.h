// The driver, steps D1 to D12: arms the Esc trap, builds the search keys,
// prints the banner, installs the walk's error policy and runs the walk
// from the current directory; then the run ends.
#pragma once

#include <string>

#include "os/console.h"
#include "os/keyboard.h"
#include "primitives/working_directory.h"
#include "scan/directory_scan.h"

namespace mapscan {

struct Settings {
  // The informational line of D8.
  std::string info_line;
  ScanSettings scan;
};

// Runs mapscan in `here`'s current directory; returns the exit status.
// The console is ready, and the Esc trap defined (Esc in any shift state)
// and armed, before: whoever builds them does that (D1 to D3).
int drive(WorkingDirectory& here, Console& console, Keyboard& keyboard,
          const Settings& settings);

}  // namespace mapscan
