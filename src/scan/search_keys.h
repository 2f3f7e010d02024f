// SearchKeys: what the scan looks for in an archive's bytes. Every value
// opens with the marker, quote, space and quote; the scan finds markers
// and reads the key name before each (without its opening quote, so a key
// that merely ends in one of these names counts too) and the value after.
// The driver builds them once, before the walk; read only afterwards.
#pragma once

#include "primitives/text.h"

namespace mapscan {

namespace search_key {
inline constexpr text_view marker = "\" \"";
inline constexpr text_view nextmap = "nextmap";
inline constexpr text_view message = "message";
inline constexpr text_view classname = "classname";
// The classname's value, with the quote that closes it.
inline constexpr text_view worldspawn = "worldspawn\"";
}  // namespace search_key

struct SearchKeys {
  text nextmap;
  text message;
  text classname;
  text worldspawn;

  static SearchKeys standard() {
    return {text(search_key::nextmap), text(search_key::message),
            text(search_key::classname), text(search_key::worldspawn)};
  }
  // The three search texts as one plain search would take them: a key and
  // the marker; for the worldspawn entity its classname, the value, the
  // line end and the quote that opens the next key.
  text nextmap_pattern() const { return nextmap + text(search_key::marker); }
  text message_pattern() const { return message + text(search_key::marker); }
  text worldspawn_pattern() const {
    return classname + text(search_key::marker) + worldspawn + "\n\"";
  }
};

}  // namespace mapscan
