#include "primitives/working_directory.h"

namespace mapscan {

void WorkingDirectory::change_directory(std::string_view name) {
  if (name.empty() || name.find_first_of("*?") != std::string_view::npos)
    fail(err::path_not_found);
  disk_.change_directory(name);
  if (name == "..")
    listing_.left();
  else if (name != ".")
    listing_.entered();
}

}  // namespace mapscan
