// DirectoryWalk: visits the start directory and every directory below it,
// depth first, by changing the current directory, and scans each one after
// its subdirectories. It keeps no stack: going up, it finds the directory
// just left in the parent's listing. The program ends inside it.
#pragma once

#include "run/run_control.h"

namespace mapscan {

// Silent; goes on with step 14, the next sibling.
extern const ErrorPolicy on_walk_error;

// Walks from the current directory. Never returns: it ends the program.
[[noreturn]] void walk(RunControl& rc);

// What the driver hands over to.
RunControl::Walk directory_walk();

}  // namespace mapscan
