// The identity of the running program's build: the linker's build ID (a
// hash of everything linked in, so any change of source, compiler or flag
// gives another), read from the program's own loaded notes. Empty where
// the system gives none; then nothing may be shared between runs on it.
#pragma once

#include <string>

namespace mapscan {

std::string build_identity();

}  // namespace mapscan
