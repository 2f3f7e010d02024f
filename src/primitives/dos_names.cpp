/*
 * Matches names against DOS wildcards and sorts names so that numbers in them count by value. Both
 * go through fold, which ignores case for A to Z alone; other bytes must be equal as they stand.
 */
#include "primitives/dos_names.h"

#include <algorithm>

namespace mapscan {

namespace {

char fold(char c) { return (c >= 'a' && c <= 'z') ? char(c - 'a' + 'A') : c; }
bool is_digit(char c) { return c >= '0' && c <= '9'; }

// What follows a star in the pattern is not looked at: "A*B" matches "AC". "MAP?" matches "MAP"
// and "MAP1", but not "MAP12".
bool part_matches(text_view pattern, text_view part) {
  std::size_t i = 0;
  for (char p : pattern) {
    if (p == '*') return true;
    if (i == part.size()) {
      if (p != '?') return false;  // "?" also matches a blank
      continue;
    }
    if (p != '?' && fold(p) != fold(part[i])) return false;
    ++i;
  }
  return i == part.size();
}

// Compares two runs of digits by value: leading zeros skipped, then the
// longer run is larger, then digit by digit.
int compare_numbers(text_view a, text_view b) {
  auto skip = [](text_view s) {
    // The last digit stays even when it is 0, so "000" compares as "0".
    std::size_t z = 0;
    while (z + 1 < s.size() && s[z] == '0') ++z;
    return s.substr(z);
  };
  text_view x = skip(a), y = skip(b);
  // Lengths and characters are compared, with no conversion to an integer, so a run of digits of
  // any length cannot overflow.
  if (x.size() != y.size()) return x.size() < y.size() ? -1 : 1;
  int c = x.compare(y);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

std::size_t digit_run(text_view s, std::size_t from) {
  std::size_t end = from;
  while (end < s.size() && is_digit(s[end])) ++end;
  return end - from;
}

}  // namespace

NameParts split_name(text_view name) {
  std::size_t dot = name.rfind('.');
  // A dot at the very start does not begin an extension: ".cfg" is all base.
  if (dot == text_view::npos || dot == 0) return {name, {}};
  return {name.substr(0, dot), name.substr(dot + 1)};
}

bool name_matches(text_view pattern, text_view name) {
  NameParts want = split_name(pattern);
  // "*" alone, like "*." in DOS, asks for a blank extension; "*.*" for any.
  NameParts have = split_name(name);
  return part_matches(want.base, have.base) &&
         part_matches(want.extension, have.extension);
}

bool listed_before(text_view a, text_view b) {
  std::size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    if (is_digit(a[i]) && is_digit(b[j])) {
      std::size_t n = digit_run(a, i), m = digit_run(b, j);
      int c = compare_numbers(a.substr(i, n), b.substr(j, m));
      if (c != 0) return c < 0;
      // The runs may differ in length though equal in value: "7" moves one place, "007" three.
      i += n;
      j += m;
      continue;
    }
    char x = fold(a[i]), y = fold(b[j]);
    if (x != y)
      return static_cast<unsigned char>(x) < static_cast<unsigned char>(y);
    ++i;
    ++j;
  }
  if ((i == a.size()) != (j == b.size())) return i == a.size();
  // Names alike but for case or leading zeros, such as "MAP01" and "map1", are settled by their
  // bytes, so two different names never tie.
  return a < b;
}

bool names_one(text_view name) {
  return !name.empty() && name.find_first_of("*?") == text_view::npos;
}

}  // namespace mapscan
