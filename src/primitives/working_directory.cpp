#include "primitives/working_directory.h"

#include "primitives/dos_names.h"

namespace mapscan {

void WorkingDirectory::change_directory(text_view name) {
  if (!names_one(name)) fail(err::path_not_found);
  // Where the disk is, failed or not, is where the listing is.
  try {
    disk_.change_directory(name);
  } catch (Failure& f) {
    listing_.moved();
    // Going up fails on the directory being left.
    if (name != "..") name_failure(f, name);
    locate(f);
    throw;
  } catch (...) {
    listing_.moved();
    throw;
  }
  listing_.moved();
}

void WorkingDirectory::climb() {
  const std::optional<DirStamp> listed = listing_.parent_stamp();
  try {
    if (listed)
      disk_.climb(*listed);
    else
      disk_.change_directory("..");
  } catch (Failure& f) {
    listing_.moved();
    locate(f);
    throw;
  } catch (...) {
    listing_.moved();
    throw;
  }
  listing_.moved();
}

bool WorkingDirectory::enter(text_view name) {
  if (!names_one(name)) fail(err::path_not_found);
  bool entered = false;
  try {
    entered = disk_.enter(name);
  } catch (Failure& f) {
    listing_.moved();
    name_failure(f, name);
    locate(f);
    throw;
  } catch (...) {
    listing_.moved();
    throw;
  }
  listing_.moved();
  return entered;
}

bool WorkingDirectory::settle() {
  bool settled = false;
  try {
    settled = disk_.settle();
  } catch (Failure& f) {
    listing_.moved();
    locate(f);
    throw;
  } catch (...) {
    listing_.moved();
    throw;
  }
  listing_.moved();
  return settled;
}

std::string WorkingDirectory::path_below_start(text_view name) {
  std::string path =
      name.empty() ? disk_.current_directory() : disk_.path_of(name);
  if (path.starts_with(start_)) {
    path.erase(0, start_.size());
    if (!path.empty() && (path[0] == '/' || path[0] == '\\')) path.erase(0, 1);
  }
  return path.empty() ? "." : path;
}

void WorkingDirectory::locate(Failure& f) noexcept {
  try {
    f.where = path_below_start(f.where);
  } catch (...) {
  }
}

}  // namespace mapscan
