// Byte strings and the five text operations the program's logic is written
// in. Positions are 1-based and 0 means "not found"; matching is byte-exact.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace mapscan {

// Longest text the program's runtime holds (a 32,000-byte read fits).
inline constexpr std::size_t max_text = 32750;

// a followed by b; fails with 15 past max_text.
std::string join(std::string_view a, std::string_view b);

// Occurrences of pattern, left to right without overlap; 0 for an empty text
// or pattern.
long count_occurrences(std::string_view t, std::string_view pattern);

// Position of the leftmost occurrence at or after start, else 0. Fails with
// 5 for start <= 0; an empty pattern gives start (0 beyond the end).
long find_from(long start, std::string_view t, std::string_view pattern);

// The bytes before the first occurrence of delimiter; t itself when there is
// none or the delimiter is empty.
std::string_view text_before(std::string_view t, std::string_view delimiter);

// Up to length bytes from position start; empty beyond the end. Fails with 5
// for start < 1 or length < 0.
std::string_view slice(std::string_view t, long start, long length);

// t with every occurrence of pattern removed (left to right, no overlap).
std::string remove_all(std::string_view t, std::string_view pattern);

// t without prefix when it starts with it, else t unchanged.
std::string_view without_prefix(std::string_view t, std::string_view prefix);

}  // namespace mapscan
