// Archive bytes for tests: binary filler with entity text at chosen places.
#pragma once

#include <cstdint>
#include <string>

namespace mapscan::testing {

// Bytes that hold no quote and no brace, so only the text put in counts.
inline std::string filler(std::size_t n, std::uint32_t seed = 7) {
  std::string s(n, '\0');
  for (std::size_t i = 0; i < n; ++i) {
    seed = seed * 1103515245u + 12345u;
    char c = static_cast<char>(seed >> 24);
    if (c == '"' || c == '{' || c == '}') c = '\x01';
    s[i] = c;
  }
  return s;
}

// A worldspawn entity with nextmap and message (either may be left out).
inline std::string worldspawn(const std::string& nextmap,
                              const std::string& message,
                              bool classname_first = true) {
  std::string keys;
  if (!message.empty()) keys += "\"message\" \"" + message + "\"\n";
  if (!nextmap.empty()) keys += "\"nextmap\" \"" + nextmap + "\"\n";
  std::string cls = "\"classname\" \"worldspawn\"\n";
  return "{\n" + (classname_first ? cls + keys : keys + cls) + "}\n";
}

inline std::string entity(const std::string& classname,
                          const std::string& message) {
  return "{\n\"classname\" \"" + classname + "\"\n\"message\" \"" + message +
         "\"\n}\n";
}

// Nothing but map keys in a row, `count` of them, named prefix0, prefix1 and
// so on: an archive whose run takes its time writing lines (a run long
// because of holes would not be: they are passed over unread).
inline std::string many_entries(const std::string& prefix, std::size_t count) {
  std::string out;
  for (std::size_t i = 0; i < count; ++i)
    out += "\"nextmap\" \"" + prefix + std::to_string(i) + "\"\n";
  return out;
}

// `bytes` with `text` put at `offset`, growing it if needed.
inline std::string place(std::string bytes, std::size_t offset,
                         const std::string& text) {
  if (bytes.size() < offset + text.size())
    bytes.resize(offset + text.size(), '\x01');
  bytes.replace(offset, text.size(), text);
  return bytes;
}

}  // namespace mapscan::testing
