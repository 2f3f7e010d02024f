#include "os/error_output.h"

#include <cstdio>
#include <string>

namespace mapscan {

void StandardError::write_line(std::string_view line) {
  // Standard error is unbuffered: one call, one write.
  std::string whole(line);
  whole += '\n';
  std::fwrite(whole.data(), 1, whole.size(), stderr);
}

}  // namespace mapscan
