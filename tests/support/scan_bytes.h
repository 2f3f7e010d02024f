// Runs the search core over archive bytes as the chunk loop does, with the
// reads split where the test says.
#pragma once

#include <cstring>
#include <string>
#include <vector>

#include "primitives/text.h"
#include "search/search_core.h"
#include "search/search_keys.h"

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
  SearchCore core(default_keys());
  std::vector<std::string> lines;
  std::size_t at = 0, k = 0;
  for (bool end = false; !end;) {
    const std::size_t want =
        sizes.empty()
            ? SearchCore::read_size
            : std::min(SearchCore::read_size, sizes[k++ % sizes.size()]);
    const SearchedRead& r = core.read(
        [&](std::span<char> chunk, std::size_t) {
          std::size_t n = std::min(chunk.size(), archive.size() - at);
          std::memcpy(chunk.data(), archive.data() + at, n);
          at += n;
          return ReadOutcome{n, n < chunk.size(), 0};
        },
        want);
    for (const RawEntry& e : r.entries) lines.push_back(as_line(e));
    end = r.outcome.end;
  }
  return lines;
}

// The lines of each read of read_size bytes, as the core searches them.
inline std::vector<std::vector<std::string>> lines_per_read(
    const std::string& archive) {
  SearchCore core(default_keys());
  std::vector<std::vector<std::string>> reads;
  std::size_t at = 0;
  for (bool end = false; !end;) {
    const std::size_t n = std::min(SearchCore::read_size, archive.size() - at);
    const SearchedRead& r = core.read([&](std::span<char> chunk, std::size_t) {
      std::memcpy(chunk.data(), archive.data() + at, n);
      return ReadOutcome{n, n < SearchCore::read_size, 0};
    });
    at += n;
    std::vector<std::string>& lines = reads.emplace_back();
    for (const RawEntry& e : r.entries) lines.push_back(as_line(e));
    end = r.outcome.end;
  }
  return reads;
}

}  // namespace mapscan::testing
