// The one rule of what a door's name may be: a plain name of a directory's
// entries on this platform (not empty, no separator; on Windows no drive
// colon or wildcard either, which the system would read as more than a
// name). Each platform's door refuses any other before asking the system:
// a change of directory with err::path_not_found, an open with
// err::bad_file_name; an examination tells nothing.
#pragma once

#include <string_view>

namespace mapscan {

inline bool is_plain_name(std::string_view name) {
#ifdef _WIN32
  constexpr std::string_view not_in_a_name{"\\/:*?\0", 6};
#else
  constexpr std::string_view not_in_a_name{"/\0", 2};
#endif
  return !name.empty() && name.find_first_of(not_in_a_name) == name.npos;
}

}  // namespace mapscan
