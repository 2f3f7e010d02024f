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
    const std::size_t got = read_at(handle_, position_, into);
    position_ += got;
    return got;
  } catch (const Failure& f) {
    position_ += f.done;
    throw;
  }
}

FileIdentity Win32ArchiveFile::identify() { return identity_of(handle_); }

void Win32ArchiveFile::skip(std::uint64_t bytes) { position_ += bytes; }

void Win32ArchiveFile::close() {
  if (!::CloseHandle(std::exchange(handle_, nullptr))) fail_last();
}

}  // namespace mapscan
