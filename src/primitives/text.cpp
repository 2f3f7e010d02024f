#include "primitives/text.h"

#include "os/failure.h"

namespace mapscan {

namespace {

// The one search under all five operations: leftmost occurrence at or after
// a 0-based offset (libstdc++ runs memchr on the first byte, then compares).
std::size_t leftmost_from(std::string_view t, std::string_view pattern,
                          std::size_t from) {
  return t.find(pattern, from);
}

}  // namespace

std::string join(std::string_view a, std::string_view b) {
  if (a.size() + b.size() > max_text) fail(err::text_too_long);
  std::string out;
  out.reserve(a.size() + b.size());
  out.append(a).append(b);
  return out;
}

long count_occurrences(std::string_view t, std::string_view pattern) {
  if (t.empty() || pattern.empty()) return 0;
  long n = 0;
  for (std::size_t at = leftmost_from(t, pattern, 0);
       at != std::string_view::npos;
       at = leftmost_from(t, pattern, at + pattern.size()))
    ++n;
  return n;
}

long find_from(long start, std::string_view t, std::string_view pattern) {
  if (start <= 0) fail(err::illegal_argument);
  if (t.empty()) return 0;
  if (static_cast<std::size_t>(start) > t.size()) return 0;
  if (pattern.empty()) return start;
  std::size_t at =
      leftmost_from(t, pattern, static_cast<std::size_t>(start - 1));
  return at == std::string_view::npos ? 0 : static_cast<long>(at) + 1;
}

std::string_view text_before(std::string_view t, std::string_view delimiter) {
  if (delimiter.empty()) return t;
  std::size_t at = leftmost_from(t, delimiter, 0);
  return at == std::string_view::npos ? t : t.substr(0, at);
}

std::string_view slice(std::string_view t, long start, long length) {
  if (start < 1 || length < 0) fail(err::illegal_argument);
  if (static_cast<std::size_t>(start) > t.size()) return {};
  return t.substr(static_cast<std::size_t>(start - 1),
                  static_cast<std::size_t>(length));
}

std::string remove_all(std::string_view t, std::string_view pattern) {
  if (t.empty() || pattern.empty() || pattern.size() > t.size())
    return std::string(t);
  std::string out;
  std::size_t from = 0;
  for (std::size_t at = leftmost_from(t, pattern, 0);
       at != std::string_view::npos; at = leftmost_from(t, pattern, from)) {
    out.append(t.substr(from, at - from));
    from = at + pattern.size();
  }
  out.append(t.substr(from));
  return out;
}

std::string_view without_prefix(std::string_view t, std::string_view prefix) {
  return t.starts_with(prefix) ? t.substr(prefix.size()) : t;
}

}  // namespace mapscan
