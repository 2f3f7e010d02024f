// The one rule for a file mapscan writes for the user, whichever it is: a
// directory's map list in the user's tree, or the cache's file in the
// user's cache directory. Each platform says what it found where the file
// is to be (FoundFile, from a stat or a handle's information) and asks
// refusal_of before it reads or writes a byte of it.
#pragma once

#include <cstdint>

#include "os/failure.h"

namespace mapscan {

// What the system says of the file found at the name, as examined or as
// opened.
struct FoundFile {
  enum class Type : std::uint8_t { regular, link, directory, other };
  Type type = Type::regular;
  std::uint64_t links = 1;  // its hard links
  bool users_own = true;    // owned by the user running mapscan
  // The very file standard output or standard error writes to.
  bool output = false, errors = false;
};

// Where such a file is. In the tree, a map list is emptied and written in
// place: so never a file standard output or error writes to (the lines and
// the messages are written there), nor a link, a directory, a device or a
// file another name also holds (emptying it would destroy what is not
// ours), whoever owns it. In the cache directory, the cache's file is
// read only when it is a regular file of the user's own, and replaced by a
// rename, never written in place (so its other names keep what they hold).
enum class UserFilePlace : std::uint8_t { tree, cache };

// Why `found` may not be taken at `place`; Refusal::none when it may.
Refusal refusal_of(const FoundFile& found, UserFilePlace place);

}  // namespace mapscan
