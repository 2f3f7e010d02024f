// Byte strings and the two text operations the program's logic is written
// in; matching is byte-exact.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace mapscan {

// The program's values: byte strings, any byte, no encoding or terminator.
using text = std::string;
using text_view = std::string_view;

// Longest text the program's runtime holds (a 32,000-byte read fits).
inline constexpr std::size_t max_text = 32750;

// a followed by b; fails with 15 past max_text.
text join(text_view a, text_view b);

// The bytes before the first occurrence of delimiter; t itself when there is
// none or the delimiter is empty.
text_view text_before(text_view t, text_view delimiter);

}  // namespace mapscan
