#include "walk/directory_walk.h"

#include <array>

#include "scan/directory_scan.h"

namespace mapscan {

namespace {
// Going up is the walk's only way home, and step 14 is where every failure
// resumes: when one of these fails again before the walk has moved, it would
// go round the same steps for ever.
constexpr int way_up[] = {206, 207, 208, 214, 216};
constexpr int moves[] = {203, 207};
// The listings: a directory that cannot be read is skipped, but the run
// says in its exit status that it is incomplete.
constexpr int listings[] = {202, 204, 211};

constexpr text_view all_names = "*";
constexpr int directories_too = 16;
}  // namespace

const ErrorPolicy on_walk_error = {.name = "on_walk_error",
                                   .prints_fehler = false,
                                   .closes_all_files = false,
                                   .resume_at = 214,
                                   .unrepeatable = way_up,
                                   .progress = moves,
                                   .counted = listings};

namespace {

struct WalkState {
  RunControl& rc;
  Primitives& p;
  DirectoryScan scan;
  text start_dir, candidate, here, parent;
  // Whether the last listing of the current directory could be read.
  bool listed = false;
};

using W = WalkState;

Next list_here(W& w) {
  w.listed = false;
  w.candidate = w.p.list_first(all_names, directories_too);
  w.listed = true;
  return Next::follow();
}

Next w1(W& w) {
  w.start_dir = w.p.current_directory();
  return Next::follow();
}
Next w2(W& w) { return list_here(w); }
Next w3(W& w) {  // descend
  w.p.change_directory(w.candidate);
  return Next::follow();
}
Next w4(W& w) { return list_here(w); }
// Steps 5 and 15: no name left to try, so this directory is scanned; but
// not when it could not be listed: its map list would pass for empty.
Next descend_or_scan(W& w) {
  if (!w.candidate.empty()) return Next::go(203);
  if (w.listed) w.scan.run();
  return Next::follow();
}
Next w6(W& w) {  // ascend
  w.here = w.p.current_directory();
  return Next::follow();
}
Next w7(W& w) {
  w.p.change_directory("..");
  return Next::follow();
}
Next w8(W& w) {
  w.parent = w.p.current_directory();
  return Next::follow();
}
// Steps 9 and 10 cut the parent's path off as a prefix: removing every
// occurrence of it would also cut inside the name ("/g" in "/g/go").
Next w9(W& w) {
  w.here = text(without_prefix(w.here, w.parent));
  return Next::follow();
}
Next w10(W& w) {
  const char separator = w.p.separator();
  w.here = text(without_prefix(w.here, text_view(&separator, 1)));
  return Next::follow();
}
Next w11(W& w) { return list_here(w); }
Next w12(W& w) {  // seek
  return w.candidate == w.here ? Next::go(214) : Next::follow();
}
// The listing is sorted, so the name just left is found by its place in the
// order; when it is gone the walk goes on with the name that follows it.
Next w13(W& w) {
  w.candidate = w.p.list_seek(w.here);
  return Next::go(214);
}
Next w14(W& w) {  // next sibling
  w.candidate = w.p.list_next();
  return Next::follow();
}
Next w16(W& w) {
  if (w.start_dir == w.p.current_directory()) w.rc.finish();
  return Next::go(206);
}

constexpr std::array<Step<W>, 16> program = {{
    {201, "1", w1},
    {202, "2", w2},
    {203, "3", w3},
    {204, "4", w4},
    {205, "5", descend_or_scan},
    {206, "6", w6},
    {207, "7", w7},
    {208, "8", w8},
    {209, "9", w9},
    {210, "10", w10},
    {211, "11", w11},
    {212, "12", w12},
    {213, "13", w13},
    {214, "14", w14},
    {215, "15", descend_or_scan},
    {216, "16", w16},
}};

}  // namespace

void walk(RunControl& rc) {
  WalkState state{rc,   rc.primitives(), DirectoryScan(rc), {}, {}, {}, {},
                  false};
  rc.run_program<WalkState>(program, state, 201);
  rc.finish();
}

RunControl::Walk directory_walk() { return {&on_walk_error, walk}; }

}  // namespace mapscan
