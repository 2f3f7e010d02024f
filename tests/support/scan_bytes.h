// Runs the EntityScanner over archive bytes as the chunk loop does, with the
// reads split where the test says.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "scan/archive_search.h"
#include "scan/entity_scanner.h"
#include "scan/search_keys.h"

namespace mapscan::testing {

inline const SearchKeys& default_keys() {
  static const SearchKeys keys = SearchKeys::standard();
  return keys;
}

// Each entry as its map list line would read, without the line end.
inline std::string as_line(const RawEntry& e) {
  return std::string(text_before(e.name.view(), "\"")) + " \"" +
         std::string(text_before(e.title.view(), "\"")) + "\"";
}

// Reads of read_size bytes, unless `sizes` gives others (cycled).
inline std::vector<std::string> scan_bytes(
    const std::string& archive, std::vector<std::size_t> sizes = {}) {
  EntityScanner scanner(default_keys());
  std::vector<std::string> lines;
  std::size_t at = 0, k = 0;
  for (bool end = false; !end;) {
    const std::size_t want =
        sizes.empty()
            ? EntityScanner::read_size
            : std::min(EntityScanner::read_size, sizes[k++ % sizes.size()]);
    search_read(
        scanner,
        [&](std::span<char> chunk, std::size_t) {
          std::size_t n = std::min(chunk.size(), archive.size() - at);
          std::memcpy(chunk.data(), archive.data() + at, n);
          at += n;
          end = n < chunk.size();
          return n;
        },
        [&](const RawEntry& e) { lines.push_back(as_line(e)); }, want);
  }
  return lines;
}

}  // namespace mapscan::testing
