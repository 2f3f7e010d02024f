/*
 * Moves the disk first and the listing second, so a throwing move leaves the listing untouched.
 */
#include "primitives/primitives.h"

namespace mapscan {

void Primitives::change_directory(text_view name) {
  if (name.empty() || name.find_first_of("*?") != text_view::npos)
    fail(err::path_not_found);
  disk_.change_directory(name);
  if (name == "..")
    listing_.left();
  else if (name != ".")
    listing_.entered();
}

}  // namespace mapscan
