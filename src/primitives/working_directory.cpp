#include "primitives/working_directory.h"

#include "primitives/dos_names.h"

namespace mapscan {

void WorkingDirectory::change_directory(text_view name) {
  if (!names_one(name)) fail(err::path_not_found);
  // Where the disk is, failed or not, is where the listing is.
  try {
    disk_.change_directory(name);
  } catch (...) {
    listing_.moved();
    throw;
  }
  listing_.moved();
}

}  // namespace mapscan
