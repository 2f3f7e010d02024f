// RunContext: what the walk and the scan may touch of the run: the step
// runner (their programs, their policies), the directory they work in, and
// the console. Handed down by the driver; every reference outlives the run.
#pragma once

#include "os/console.h"
#include "primitives/working_directory.h"
#include "run/step_runner.h"

namespace mapscan {

struct RunContext {
  StepRunner& steps;
  WorkingDirectory& directory;
  Console& console;
};

}  // namespace mapscan
