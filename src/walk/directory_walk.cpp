#include "walk/directory_walk.h"

#include <array>

#include "scan/directory_scan.h"

namespace mapscan {

namespace {
// Going up is the walk's only way home, and step 14 is where every failure
// resumes: when one of these fails again before the walk has moved, it would
// go round the same steps for ever.
constexpr int way_up[] = {loc::W7, loc::W14, loc::W15, loc::W16};
constexpr int moves[] = {loc::W3, loc::W7};
// A directory that cannot be entered, or whose listing is refused, is
// skipped: it is not the program's to walk. Any other failure (no file or
// memory left, a device error) still skips it, but the run says in its exit
// status that it is incomplete; and always for the start directory and a
// parent the walk has already been in, when they cannot be listed.
constexpr int always_counted[] = {loc::W2, loc::W11};
constexpr int not_ours[] = {err::path_not_found, err::access_refused};
}  // namespace

const ListingRule walk_order{"*", attr::directory};

const ErrorPolicy on_walk_error = {.prints_fehler = false,
                                   .closes_all_files = false,
                                   .resume_at = loc::W14,
                                   .unrepeatable = way_up,
                                   .progress = moves,
                                   .counted = always_counted,
                                   .counts_silent = true,
                                   .passes_by = not_ours};

namespace {

struct WalkState {
  WorkingDirectory& directory;
  DirectoryScan& scan;
  text candidate, left;
  // Whether the last listing of the current directory could be read.
  bool listed = false;
};

using W = WalkState;

// Steps 2, 4 and 11: the first name of the current directory's listing.
Next list_current(W& w) {
  w.listed = false;
  w.candidate =
      w.directory.list_first(walk_order.pattern, walk_order.attributes);
  w.listed = true;
  return Next::follow();
}
// The listing gives plain files without extension too. One it knows for a
// file is passed by as its failed entry would be (silently, on at step 14);
// one whose kind it does not know is tried, and fails here if no directory.
Next enter_candidate(W& w) {
  if (w.directory.listed_kind() == EntryKind::file) return Next::go(loc::W14);
  // The climb before was taken on trust, and proved wrong: it was finished
  // instead, and the walk goes on from where it came to.
  if (!w.directory.enter(w.candidate)) return Next::go(loc::W9);
  return Next::follow();
}
// Steps 5 and 15: no name left to try, so this directory is scanned; but
// not when it could not be listed: its map list would pass for empty. A
// climb taken on trust is checked first, as at an entry.
Next descend_or_scan(W& w) {
  if (!w.candidate.empty()) return Next::go(loc::W3);
  if (!w.directory.settle()) return Next::go(loc::W9);
  if (w.listed) w.scan.run();
  return Next::follow();
}
Next climb_to_parent(W& w) {
  w.directory.climb();
  return Next::follow();
}
// Steps 6 to 10: the name of the directory just left, as the disk kept
// its path; the names it left, when the climb passed a level that was gone.
Next take_name_left(W& w) {
  w.left = w.directory.left();
  return Next::follow();
}
Next is_left_first(W& w) {
  return w.candidate == w.left ? Next::go(loc::W14) : Next::follow();
}
// The listing is sorted, so the name just left is found by its place in the
// order; when it is gone the walk goes on with the name that follows it.
// This also ends the search where a name-by-name one would never end.
Next seek_left(W& w) {
  w.candidate = w.directory.list_seek(w.left);
  return Next::go(loc::W14);
}
Next next_sibling(W& w) {
  w.candidate = w.directory.list_next();
  return Next::follow();
}
// Back in the start directory, scanned last: the walk is done.
Next end_or_climb(W& w) {
  if (w.directory.depth() == 0) return Next::leave();
  return Next::go(loc::W7);
}

// The walk starts at W2: what W1, W6, W8 and W10 took (the paths of the
// start and around a climb) the disk keeps, so they are no steps any more.
constexpr std::array<Step<W>, 12> program = {{
    {loc::W2, list_current},
    {loc::W3, enter_candidate},
    {loc::W4, list_current},
    {loc::W5, descend_or_scan},
    {loc::W7, climb_to_parent},
    {loc::W9, take_name_left},
    {loc::W11, list_current},
    {loc::W12, is_left_first},
    {loc::W13, seek_left},
    {loc::W14, next_sibling},
    {loc::W15, descend_or_scan},
    {loc::W16, end_or_climb},
}};

}  // namespace

void walk(const RunContext& run, DirectoryScan& scan) {
  WalkState state{run.directory, scan, {}, {}};
  run.steps.run_program<WalkState>(program, state, loc::W2);
}

}  // namespace mapscan
