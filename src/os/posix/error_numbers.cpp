/*
 * Maps errno values to the program's error numbers by a linear search of a constant table, and to
 * words through strerror. Several values share one number, so the number alone cannot give the
 * errno back: fail_errno keeps it in the Failure's cause.
 */
#include "os/posix/error_numbers.h"

#include <cerrno>
#include <cstring>

#include "os/failure.h"

namespace mapscan {

namespace {

struct Row {
  int errno_value;
  int number;
};

constexpr Row table[] = {
    {ENOSPC, err::disk_full},
    {EDQUOT, err::disk_full},
    {EFBIG, err::disk_full},
    {EROFS, err::write_protected},
    {EACCES, err::access_refused},
    {EPERM, err::access_refused},
    {ELOOP, err::access_refused},
    {EISDIR, err::access_refused},
    {ETXTBSY, err::access_refused},
    {EBUSY, err::access_refused},
    {ENOENT, err::path_not_found},
    {ENOTDIR, err::path_not_found},
    {EIO, err::device_io},
    {EMFILE, err::too_many_files},
    {ENFILE, err::too_many_files},
    {ENOMEM, err::out_of_memory},
    {ENAMETOOLONG, err::bad_file_name},
    {EEXIST, err::file_exists},
    {EINVAL, err::illegal_argument},
    {ENXIO, err::device_unavailable},
    {ENODEV, err::device_unavailable},
#ifdef ENOMEDIUM  // Linux's own
    {ENOMEDIUM, err::disk_not_ready},
#endif
};

}  // namespace

// An errno without a row, such as EPIPE, leaves the loop and gives 57, as EIO does.
int error_number_for_errno(int errno_value) {
  for (const Row& row : table)
    if (row.errno_value == errno_value) return row.number;
  return err::device_io;
}

// Only the walk's thread asks, so strerror's buffer is its own.
std::string system_reason(int cause) { return std::strerror(cause); }

// Zero gives false: list_entries clears errno before each examination, so an entry merely left out
// does not fail the listing.
bool lacks_resources(int errno_value) {
  return errno_value == EMFILE || errno_value == ENFILE ||
         errno_value == ENOMEM;
}

}  // namespace mapscan
