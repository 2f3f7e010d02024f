// DirectoryScan: one directory's map list. Empties or creates "maps.lst",
// then reads every archive "PAK*.PAK" in the listing's order and writes one
// line per map entry: name, space, quote, title, quote, CR LF.
#pragma once

#include <memory>

#include "run/run_control.h"
#include "scan/entity_scanner.h"
#include "scan/scan_ahead.h"

namespace mapscan {

// Prints "fehler", closes all files, goes on with the next step in order.
extern const ErrorPolicy on_scan_error;

class DirectoryScan {
 public:
  // With `walk_order`, the rule by which the walk enters subdirectories
  // from the current directory, archives are searched ahead on the
  // threads the settings allow.
  explicit DirectoryScan(RunControl& rc,
                         const ListingRule* walk_order = nullptr);
  // Scans the current directory under its own policy; the policy in force
  // before is in force again afterwards.
  void run();

 private:
  RunControl& rc_;
  EntityScanner scanner_;
  std::unique_ptr<ScanAhead> ahead_;
};

}  // namespace mapscan
