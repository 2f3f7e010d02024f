/*
 * Turns a Failure into the words shown for it, trying its sources from the most specific to the
 * least: the program's own refusal, then the system's error, then the program's error number. The
 * two tables answer null where they have no words, and reason_of takes that as the sign to try the
 * next source.
 */
#include "os/failure.h"

namespace mapscan {

namespace {

// The words begin with a verb, so they read on after a file's name. They are string literals,
// which nobody frees.
const char* refusal_words(Refusal why) {
  switch (why) {
    // Leaves the switch for the null below. With no default label, a compiler that checks switches
    // over enums can point out a Refusal added without words.
    case Refusal::none:
      break;
    case Refusal::list_link:
      return "is a symbolic link, not written";
    case Refusal::list_directory:
      return "is a directory, not written";
    case Refusal::list_not_regular:
      return "is not a regular file, not written";
    case Refusal::list_other_links:
      return "has other hard links, not written";
    case Refusal::list_replaced:
      return "was replaced while it was opened, not written";
    case Refusal::list_is_output:
      return "is standard output, not written";
    case Refusal::list_is_errors:
      return "is standard error, not written";
    case Refusal::archive_not_regular:
      return "is not a regular file, not read";
    case Refusal::archive_foreign_link:
      return "is a link of another user's to a file not theirs, not read";
    case Refusal::archive_replaced:
      return "was replaced while it was opened, not read";
    case Refusal::not_users_own:
      return "is not the user's own, not read";
  }
  return nullptr;
}

// For a failure the system did not give: the program's own numbers.
const char* number_words(int number) {
  switch (number) {
    case err::illegal_argument:
      return "illegal function call";
    case err::out_of_memory:
      return "out of memory";
    case err::too_many_texts:
      return "out of string space";
    case err::text_too_long:
      return "text too long";
    case err::file_not_open:
      return "file not open";
    case err::wrong_file_mode:
      return "bad file mode";
    case err::file_already_open:
      return "file already open";
    case err::device_io:
      return "device I/O error";
    case err::file_exists:
      return "file already exists";
    case err::disk_full:
      return "disk full";
    case err::bad_file_name:
      return "bad file name";
    case err::too_many_files:
      return "too many files";
    case err::device_unavailable:
      return "device unavailable";
    case err::write_protected:
      return "disk write-protected";
    case err::disk_not_ready:
      return "disk not ready";
    case err::access_refused:
      return "access refused";
    case err::path_not_found:
      return "path not found";
    // Not an error here: reason_of then prints the number itself.
    default:
      return nullptr;
  }
}

}  // namespace

// The order matters: a refusal is given even when a cause or number is set beside it, and a cause
// hides the number's more general words. A cause of 0 means the system gave none. The result is
// never empty, since the last line always has a number to print.
std::string reason_of(const Failure& f) {
  if (const char* words = refusal_words(f.refusal)) return words;
  if (f.cause != 0) return system_reason(f.cause);
  if (const char* words = number_words(f.number)) return words;
  return "error " + std::to_string(f.number);
}

}  // namespace mapscan
