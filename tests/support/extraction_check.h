// The extraction's promises on one archive, whatever its bytes: one line
// per nextmap key, each in the map list's format, the same lines wherever
// the reads split the archive.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "support/occurrences.h"
#include "support/scan_bytes.h"

namespace mapscan::testing {

// Read sizes from 1 byte to a little over a whole read, from `seed`.
inline std::vector<std::size_t> read_sizes(std::uint64_t seed) {
  std::vector<std::size_t> sizes;
  for (int i = 0; i < 64; ++i) {
    seed = seed * 6364136223846793005ULL + 1442695040888963407ULL;
    std::uint64_t r = seed >> 33;
    sizes.push_back(r % 4 == 0 ? 1 + r % 16 : 1 + r % 40000);
  }
  return sizes;
}

// Empty when all holds, else what broke.
inline std::string check_extraction(const std::string& archive,
                                    std::uint64_t seed) {
  std::vector<std::string> whole = scan_bytes(archive);
  std::vector<std::string> split = scan_bytes(archive, read_sizes(seed));
  if (whole != split) return "lines depend on where the reads split";
  long keys = count_occurrences(archive, default_keys().nextmap_pattern());
  if (static_cast<long>(whole.size()) != keys)
    return std::to_string(whole.size()) + " lines for " + std::to_string(keys) +
           " nextmap keys";
  for (const std::string& line : whole) {
    std::size_t q = line.find('"');
    if (q == std::string::npos || q == 0 || line[q - 1] != ' ' || q - 1 > 40 ||
        line.back() != '"' || line.size() < q + 2 || line.size() - q - 2 > 40 ||
        line.find('"', q + 1) != line.size() - 1)
      return "line not in the map list's format: " + line;
  }
  return {};
}

}  // namespace mapscan::testing
