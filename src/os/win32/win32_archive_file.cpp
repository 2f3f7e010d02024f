#include "os/win32/win32_archive_file.h"

#include <windows.h>

#include <utility>

#include "os/failure.h"
#include "os/win32/handle_ops.h"
#include "os/win32/win32_error_numbers.h"

namespace mapscan {

Win32ArchiveFile::~Win32ArchiveFile() {
  if (handle_) ::CloseHandle(handle_);
}

std::size_t Win32ArchiveFile::read(std::span<char> into) {
  try {
    const std::size_t got = mapscan::read_at(handle_, position_, into);
    position_ += got;
    return got;
  } catch (const Failure& f) {
    position_ += f.done;
    throw;
  }
}

// Each read names its offset (the handle's own position is not used), so
// several threads may read one handle at once.
std::size_t Win32ArchiveFile::read_at(std::uint64_t offset,
                                      std::span<char> into) {
  return mapscan::read_at(handle_, offset, into);
}

FileIdentity Win32ArchiveFile::identify() { return identity_of(handle_); }

void Win32ArchiveFile::skip(std::uint64_t bytes) { position_ += bytes; }

void Win32ArchiveFile::close() {
  if (!::CloseHandle(std::exchange(handle_, nullptr))) fail_last();
}

}  // namespace mapscan
