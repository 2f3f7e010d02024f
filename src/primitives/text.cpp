#include "primitives/text.h"

#include "os/failure.h"

namespace mapscan {

namespace {

// The one search under all five operations: leftmost occurrence at or after
// a 0-based offset (libstdc++ runs memchr on the first byte, then compares).
std::size_t leftmost_from(text_view t, text_view pattern, std::size_t from) {
  return t.find(pattern, from);
}

}  // namespace

text join(text_view a, text_view b) {
  if (a.size() + b.size() > max_text) fail(err::text_too_long);
  text out;
  out.reserve(a.size() + b.size());
  out.append(a).append(b);
  return out;
}

long count_occurrences(text_view t, text_view pattern) {
  if (t.empty() || pattern.empty()) return 0;
  long n = 0;
  for (std::size_t at = leftmost_from(t, pattern, 0); at != text_view::npos;
       at = leftmost_from(t, pattern, at + pattern.size()))
    ++n;
  return n;
}

long find_from(long start, text_view t, text_view pattern) {
  if (start <= 0) fail(err::illegal_argument);
  if (t.empty()) return 0;
  if (static_cast<std::size_t>(start) > t.size()) return 0;
  if (pattern.empty()) return start;
  std::size_t at =
      leftmost_from(t, pattern, static_cast<std::size_t>(start - 1));
  return at == text_view::npos ? 0 : static_cast<long>(at) + 1;
}

text_view text_before(text_view t, text_view delimiter) {
  if (delimiter.empty()) return t;
  std::size_t at = leftmost_from(t, delimiter, 0);
  return at == text_view::npos ? t : t.substr(0, at);
}

text_view slice(text_view t, long start, long length) {
  if (start < 1 || length < 0) fail(err::illegal_argument);
  if (static_cast<std::size_t>(start) > t.size()) return {};
  return t.substr(static_cast<std::size_t>(start - 1),
                  static_cast<std::size_t>(length));
}

text remove_all(text_view t, text_view pattern) {
  if (t.empty() || pattern.empty() || pattern.size() > t.size()) return text(t);
  text out;
  std::size_t from = 0;
  for (std::size_t at = leftmost_from(t, pattern, 0); at != text_view::npos;
       at = leftmost_from(t, pattern, from)) {
    out.append(t.substr(from, at - from));
    from = at + pattern.size();
  }
  out.append(t.substr(from));
  return out;
}

text_view without_prefix(text_view t, text_view prefix) {
  return t.starts_with(prefix) ? t.substr(prefix.size()) : t;
}

}  // namespace mapscan
