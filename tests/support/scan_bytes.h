// Runs the EntityScanner over archive bytes as the chunk loop does, with the
// reads split where the test says.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "run/run_control.h"
#include "scan/entity_scanner.h"

namespace mapscan::testing {

inline const Patterns& default_patterns() {
  static const Patterns p = Patterns::standard();
  return p;
}

// Each entry as its map list line would read, without the line end.
inline std::string as_line(const RawEntry& e) {
  return std::string(text_before(e.name.view(), "\"")) + " \"" +
         std::string(text_before(e.title.view(), "\"")) + "\"";
}

// Reads of read_size bytes, unless `sizes` gives others (cycled).
inline std::vector<std::string> scan_bytes(
    const std::string& archive, std::vector<std::size_t> sizes = {}) {
  EntityScanner scanner(default_patterns());
  std::vector<std::string> lines;
  std::size_t at = 0, k = 0;
  for (;;) {
    std::span<char> area = scanner.read_area();
    std::size_t want = sizes.empty()
                           ? area.size()
                           : std::min(area.size(), sizes[k++ % sizes.size()]);
    std::size_t n = std::min(want, archive.size() - at);
    std::memcpy(area.data(), archive.data() + at, n);
    at += n;
    bool end = n < want;
    scanner.received(n, end);
    scanner.take_entries(
        [&](const RawEntry& e) { lines.push_back(as_line(e)); });
    if (end) break;
  }
  return lines;
}

}  // namespace mapscan::testing
