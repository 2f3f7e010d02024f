/*
 * Turns what was found into the first refusal that applies: a tree file that is both standard
 * output and a link is reported as the output, while a cache file skips the output, errors and
 * link-count tests.
 */
#include "os/user_file.h"

namespace mapscan {

Refusal refusal_of(const FoundFile& found, UserFilePlace place) {
  using Type = FoundFile::Type;
  if (place == UserFilePlace::tree) {
    if (found.output) return Refusal::list_is_output;
    if (found.errors) return Refusal::list_is_errors;
  }
  if (found.type == Type::link) return Refusal::list_link;
  if (found.type == Type::directory) return Refusal::list_directory;
  if (found.type != Type::regular) return Refusal::list_not_regular;
  if (place == UserFilePlace::tree && found.links > 1)
    return Refusal::list_other_links;
  if (place == UserFilePlace::cache && !found.users_own)
    return Refusal::not_users_own;
  return Refusal::none;
}

}  // namespace mapscan
