#include "primitives/text.h"

#include "os/failure.h"

namespace mapscan {

text join(text_view a, text_view b) {
  if (a.size() + b.size() > max_text) fail(err::text_too_long);
  text out;
  out.reserve(a.size() + b.size());
  out.append(a).append(b);
  return out;
}

text_view text_before(text_view t, text_view delimiter) {
  if (delimiter.empty()) return t;
  std::size_t at = t.find(delimiter);
  return at == text_view::npos ? t : t.substr(0, at);
}

}  // namespace mapscan
