// Byte strings and the two text operations the program's logic is written
// in; matching is byte-exact.
#pragma once

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

#include "os/failure.h"

namespace mapscan {

// The program's values: byte strings, any byte, no encoding or terminator.
using text = std::string;
using text_view = std::string_view;

// Longest text the program's runtime holds (a 32,000-byte read fits).
inline constexpr std::size_t max_text = 32750;

// a followed by b; fails with 15 past max_text.
text join(text_view a, text_view b);
// The same join made in `room`, whose capacity is kept from one to the
// next (a step run per line allocates nothing); the view is of `room`,
// and neither a nor b may be. Failing, `room` is left as it was. Inline,
// sized once and copied into: for pieces of a few bytes the library's
// calls and checks were most of its cost.
inline text_view join_into(text& room, text_view a, text_view b) {
  if (a.size() + b.size() > max_text) fail(err::text_too_long);
  room.resize(a.size() + b.size());
  std::copy(b.begin(), b.end(), std::copy(a.begin(), a.end(), room.begin()));
  return room;
}

// The bytes before the first occurrence of delimiter; t itself when there is
// none or the delimiter is empty. Inline: the scan cuts every name and title
// at a one-byte quote, which is a memchr.
inline text_view text_before(text_view t, text_view delimiter) {
  std::size_t at = text_view::npos;
  if (delimiter.size() == 1)
    at = t.find(delimiter.front());
  else if (!delimiter.empty())
    at = t.find(delimiter);
  return at == text_view::npos ? t : t.substr(0, at);
}

}  // namespace mapscan
