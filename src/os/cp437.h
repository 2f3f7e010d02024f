// The glyphs of the PC's code page 437: how the text screen shows each byte.
#pragma once

#include <string_view>

namespace mapscan {

// The UTF-8 form of the glyph the PC screen shows for byte b.
std::string_view cp437_glyph(unsigned char b);

}  // namespace mapscan
