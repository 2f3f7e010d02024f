// DirectoryWalk: visits the start directory and every directory below it,
// depth first, by moving the disk's current directory, and scans each one
// after its subdirectories. It keeps no stack: going up, it finds the
// directory just left (the name the disk says the climb left) in the
// parent's listing. It comes back when it is back in the start directory
// (depth 0) after that directory's scan.
#pragma once

#include "primitives/listing.h"
#include "run/run_context.h"
#include "scan/directory_scan.h"

namespace mapscan {

// Silent; goes on with step 14, the next sibling.
extern const ErrorPolicy on_walk_error;

// The names the walk lists to enter: names without extension, directories
// among them.
extern const ListingRule walk_order;

// Walks from the current directory, scanning each directory with `scan`,
// under the policy in force (on_walk_error).
void walk(const RunContext& run, DirectoryScan& scan);

}  // namespace mapscan
