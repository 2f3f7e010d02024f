/*
 * Pairs each move of the disk with a notice to the listing, and turns what a failure names into a
 * path from the start directory. The public moves check the name where they take one, then hand a
 * callable to moving(), which notifies the listing on success and failure alike.
 */
#include "primitives/working_directory.h"

#include "primitives/dos_names.h"

namespace mapscan {

bool WorkingDirectory::moving(const std::function<bool()>& move,
                              text_view name) {
  // Where the disk is, failed or not, is where the listing is.
  bool done = false;
  try {
    done = move();
  } catch (Failure& f) {
    listing_.moved();
    if (!name.empty()) name_failure(f, name);
    locate(f);
    throw;
  } catch (...) {
    listing_.moved();
    throw;
  }
  listing_.moved();
  return done;
}

void WorkingDirectory::change_directory(text_view name) {
  if (!names_one(name)) fail(err::path_not_found);
  // Going up fails on the directory being left.
  moving(
      [&] {
        disk_.change_directory(name);
        return true;
      },
      name == ".." ? text_view{} : name);
}

void WorkingDirectory::climb() {
  // Read before the move, since moving() tells the listing afterwards that the directory changed.
  const std::optional<DirStamp> listed = listing_.parent_stamp();
  moving([&] {
    if (listed)
      disk_.climb(*listed);
    else
      disk_.change_directory("..");
    return true;
  });
}

bool WorkingDirectory::enter(text_view name) {
  if (!names_one(name)) fail(err::path_not_found);
  return moving([&] { return disk_.enter(name); }, name);
}

bool WorkingDirectory::settle() {
  return moving([&] { return disk_.settle(); });
}

std::string WorkingDirectory::path_below_start(text_view name) {
  std::string path =
      name.empty() ? disk_.current_directory() : disk_.path_of(name);
  // With start_ "/maps", "/maps/a/b" becomes "a/b" and "/maps" itself becomes ".".
  if (path.starts_with(start_)) {
    path.erase(0, start_.size());
    if (!path.empty() && (path[0] == '/' || path[0] == '\\')) path.erase(0, 1);
  }
  return path.empty() ? "." : path;
}

void WorkingDirectory::locate(Failure& f) noexcept {
  // An exception here is dropped, so the caller's rethrow still carries the first failure.
  try {
    f.where = path_below_start(f.where);
  } catch (...) {
  }
}

}  // namespace mapscan
