// DirectoryScan: one directory's map list. Empties or creates "maps.lst",
// then reads every archive "PAK*.PAK" in the listing's order and writes one
// line per map entry: name, space, quote, title, quote, CR LF.
#pragma once

#include "ahead/scan_ahead.h"
#include "cache/result_cache.h"
#include "os/session.h"
#include "run/run_context.h"
#include "search/search_core.h"
#include "search/search_keys.h"

namespace mapscan {

// Prints "fehler", closes all files, goes on with the next step in order.
extern const ErrorPolicy on_scan_error;

// The archives a scan reads, as a listing finds them.
ListingRule archive_listing();
// The map list each visited directory gets.
inline constexpr text_view map_list_name = "maps.lst";

struct ScanSettings {
  // The map-list lines of several reads of an archive go out in one write
  // (up to 256 KB of them); false: a write per piece of each, as the steps
  // name them. The files and the output are the same.
  bool lines_whole = true;
  // What earlier runs' searches gave (null: every archive is searched). The
  // output is the same either way.
  ResultCache* cache = nullptr;
};

class DirectoryScan {
 public:
  // With `ahead`, archives searched ahead are taken from it. `keys` and
  // `ahead` outlive the scan.
  DirectoryScan(const RunContext& run, const SearchKeys& keys,
                ScanSettings settings, ScanAhead* ahead = nullptr);
  // Scans the current directory under its own policy; the policy in force
  // before is in force again afterwards.
  void run();

 private:
  RunContext run_;
  ScanSettings settings_;
  SearchCore core_;
  ScanAhead* ahead_;
  bool missed_ = false;  // an archive the cache did not give was met
};

}  // namespace mapscan
