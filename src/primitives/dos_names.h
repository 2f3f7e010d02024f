// DOS name rules carried over to long, mixed-case names.
//
// A name's extension is what follows its last dot, unless that dot is the
// first byte (".profile" has none). Patterns split the same way; "*" matches
// the rest of its part, "?" one byte or nothing, anything else itself with
// ASCII case ignored; a pattern without a dot asks for no extension.
#pragma once

#include "primitives/text.h"

namespace mapscan {

struct NameParts {
  text_view base;
  text_view extension;
};

NameParts split_name(text_view name);

bool name_matches(text_view pattern, text_view name);

// Whether `name` may be asked of the system by the DOS calls: not empty and
// no wildcard ("*" or "?"). Refused, a change of directory fails with
// err::path_not_found, an open with err::bad_file_name.
bool names_one(text_view name);

// The order of listings: ASCII case ignored, runs of digits by value
// (PAK2 before PAK10), and the bytes themselves to break ties.
bool listed_before(text_view a, text_view b);

}  // namespace mapscan
