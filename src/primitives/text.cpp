/*
 * Joins two strings into a fresh one, under join_into's length limit.
 */
#include "primitives/text.h"

namespace mapscan {

text join(text_view a, text_view b) {
  text out;
  join_into(out, a, b);
  return out;
}

}  // namespace mapscan
