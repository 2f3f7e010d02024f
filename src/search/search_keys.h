// SearchKeys: what the scan looks for in an archive's bytes. Every value
// opens with the marker, quote, space and quote; the scan finds markers
// and reads the key name before each (without its opening quote, so a key
// that merely ends in one of these names counts too) and the value after.
// The driver builds them once, before the walk; read only afterwards.
#pragma once

#include <string>
#include <string_view>

namespace mapscan {

namespace search_key {
inline constexpr std::string_view marker = "\" \"";
inline constexpr std::string_view nextmap = "nextmap";
inline constexpr std::string_view message = "message";
inline constexpr std::string_view classname = "classname";
// The classname's value, with the quote that closes it.
inline constexpr std::string_view worldspawn = "worldspawn\"";
}  // namespace search_key

struct SearchKeys {
  std::string nextmap;
  std::string message;
  std::string classname;
  std::string worldspawn;

  // Each key as the driver builds it (D5 to D7), and all of them at once
  // (for the cache's key, the tests and the benchmark) from the same steps.
  void build_nextmap() { nextmap = search_key::nextmap; }
  void build_worldspawn() {
    classname = search_key::classname;
    worldspawn = search_key::worldspawn;
  }
  void build_message() { message = search_key::message; }
  static SearchKeys standard() {
    SearchKeys keys;
    keys.build_nextmap();
    keys.build_worldspawn();
    keys.build_message();
    return keys;
  }
  // The three search texts as one plain search would take them: a key and
  // the marker; for the worldspawn entity its classname, the value, the
  // line end and the quote that opens the next key.
  std::string nextmap_pattern() const {
    return nextmap + std::string(search_key::marker);
  }
  std::string message_pattern() const {
    return message + std::string(search_key::marker);
  }
  std::string worldspawn_pattern() const {
    return classname + std::string(search_key::marker) + worldspawn + "\n\"";
  }
};

}  // namespace mapscan
