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
  std::size_t got = 0;
  while (got < into.size()) {
    DWORD n = 0;
    if (!::ReadFile(handle_, into.data() + got,
                    static_cast<DWORD>(into.size() - got), &n, nullptr))
      fail_win32(::GetLastError(), got);
    if (n == 0) break;
    got += n;
  }
  return got;
}

FileIdentity Win32ArchiveFile::identify() { return identity_of(handle_); }

void Win32ArchiveFile::skip(std::uint64_t bytes) {
  LARGE_INTEGER by;
  by.QuadPart = static_cast<LONGLONG>(bytes);
  if (!::SetFilePointerEx(handle_, by, nullptr, FILE_CURRENT)) fail_last();
}

void Win32ArchiveFile::close() {
  if (!::CloseHandle(std::exchange(handle_, nullptr))) fail_last();
}

}  // namespace mapscan
