#include "primitives/text.h"

#include "os/failure.h"

namespace mapscan {

text join(text_view a, text_view b) {
  text out;
  join_into(out, a, b);
  return out;
}

text_view join_into(text& room, text_view a, text_view b) {
  if (a.size() + b.size() > max_text) fail(err::text_too_long);
  room.assign(a).append(b);
  return room;
}

}  // namespace mapscan
