#include "os/win32/win32_map_list.h"

#include <windows.h>

#include <utility>

#include "os/failure.h"
#include "os/win32/handle_ops.h"
#include "os/win32/win32_error_numbers.h"

namespace mapscan {

std::unique_ptr<MapList> open_map_list(const std::string& path,
                                       WriteMode mode) {
  const std::wstring at = extended(path);
  // The link itself, never what it points to.
  HANDLE h = ::CreateFileW(at.c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                           nullptr);
  if (h == INVALID_HANDLE_VALUE) fail_last();
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(h, &info) ||
      (info.dwFileAttributes &
       (FILE_ATTRIBUTE_REPARSE_POINT | FILE_ATTRIBUTE_DIRECTORY)) ||
      info.nNumberOfLinks > 1 || ::GetFileType(h) != FILE_TYPE_DISK) {
    ::CloseHandle(h);
    fail(err::access_refused);
  }
  LARGE_INTEGER end{};
  BOOL ok =
      mode == WriteMode::output
          ? ::SetFilePointerEx(h, end, nullptr, FILE_BEGIN) && ::SetEndOfFile(h)
          : ::SetFilePointerEx(h, end, &end, FILE_END);
  if (!ok) {
    DWORD e = ::GetLastError();
    ::CloseHandle(h);
    fail(error_number_for_win32(e));
  }
  const std::uint64_t start =
      mode == WriteMode::output ? 0 : static_cast<std::uint64_t>(end.QuadPart);
  try {
    return std::make_unique<Win32MapList>(h, start);
  } catch (...) {
    ::CloseHandle(h);
    throw;
  }
}

Win32MapList::~Win32MapList() {
  if (handle_) ::CloseHandle(handle_);
}

void Win32MapList::write(std::string_view bytes) { write_file(handle_, bytes); }

void Win32MapList::cut(std::uint64_t position) {
  // Some file systems refuse even a cut that changes nothing.
  LARGE_INTEGER size;
  if (::GetFileSizeEx(handle_, &size) &&
      static_cast<std::uint64_t>(size.QuadPart) == position)
    return;
  LARGE_INTEGER at;
  at.QuadPart = static_cast<LONGLONG>(position);
  if (!::SetFilePointerEx(handle_, at, nullptr, FILE_BEGIN) ||
      !::SetEndOfFile(handle_))
    fail_last();
}

void Win32MapList::close() {
  if (!::CloseHandle(std::exchange(handle_, nullptr))) fail_last();
}

}  // namespace mapscan
