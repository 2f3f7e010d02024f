// Byte strings and the five text operations the program's logic is written
// in. Positions are 1-based and 0 means "not found"; matching is byte-exact.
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

// Occurrences of pattern, left to right without overlap; 0 for an empty text
// or pattern.
long count_occurrences(text_view t, text_view pattern);

// Position of the leftmost occurrence at or after start, else 0. Fails with
// 5 for start <= 0; an empty pattern gives start (0 beyond the end).
long find_from(long start, text_view t, text_view pattern);

// The bytes before the first occurrence of delimiter; t itself when there is
// none or the delimiter is empty.
text_view text_before(text_view t, text_view delimiter);

// Up to length bytes from position start; empty beyond the end. Fails with 5
// for start < 1 or length < 0.
text_view slice(text_view t, long start, long length);

// t with every occurrence of pattern removed (left to right, no overlap).
text remove_all(text_view t, text_view pattern);

// t without prefix when it starts with it, else t unchanged.
text_view without_prefix(text_view t, text_view prefix);

}  // namespace mapscan
