/*
 * Turns Windows error codes into the program's own numbers, throws them as a Failure, and fetches
 * the system's text for a code. Several codes share one number, so fail_win32 sends the raw code
 * along as the cause, from which system_reason can still give the exact words.
 */
#include "os/win32/win32_error_numbers.h"

#include <windows.h>

#include <string>

#include "os/failure.h"

namespace mapscan {

int error_number_for_win32(unsigned long code) {
  switch (code) {
    case ERROR_DISK_FULL:
    case ERROR_HANDLE_DISK_FULL:
      return err::disk_full;
    case ERROR_WRITE_PROTECT:
      return err::write_protected;
    // A file that another process holds open or has locked counts as refused, like one whose
    // rights forbid it.
    case ERROR_ACCESS_DENIED:
    case ERROR_SHARING_VIOLATION:
    case ERROR_LOCK_VIOLATION:
      return err::access_refused;
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_DIRECTORY:
      return err::path_not_found;
    case ERROR_NOT_READY:
      return err::disk_not_ready;
    case ERROR_TOO_MANY_OPEN_FILES:
      return err::too_many_files;
    case ERROR_NOT_ENOUGH_MEMORY:
    case ERROR_OUTOFMEMORY:
      return err::out_of_memory;
    case ERROR_INVALID_NAME:
    case ERROR_FILENAME_EXCED_RANGE:
      return err::bad_file_name;
    case ERROR_FILE_EXISTS:
    case ERROR_ALREADY_EXISTS:
      return err::file_exists;
    default:
      return err::device_io;
  }
}

void fail_win32(unsigned long code, std::size_t done) {
  throw Failure{error_number_for_win32(code), done, static_cast<int>(code)};
}

std::string system_reason(int cause) {
  char* words = nullptr;
  // With ALLOCATE_BUFFER the system stores the address of its own buffer in `words`, hence the
  // cast and the LocalFree below. IGNORE_INSERTS leaves marks such as %1 alone, as no arguments
  // are passed for them.
  const DWORD n = ::FormatMessageA(FORMAT_MESSAGE_ALLOCATE_BUFFER |
                                       FORMAT_MESSAGE_FROM_SYSTEM |
                                       FORMAT_MESSAGE_IGNORE_INSERTS,
                                   nullptr, static_cast<DWORD>(cause), 0,
                                   reinterpret_cast<char*>(&words), 0, nullptr);
  // Copied before the buffer is freed. When the system has no text, cause 9999 reads "error 9999".
  std::string reason =
      n && words ? std::string(words, n) : "error " + std::to_string(cause);
  if (words) ::LocalFree(words);
  // The system's sentence ends in a full stop and a line end: the message
  // has its own.
  while (!reason.empty() && (reason.back() == '\n' || reason.back() == '\r' ||
                             reason.back() == ' ' || reason.back() == '.'))
    reason.pop_back();
  return reason;
}

}  // namespace mapscan
