/*
 * Opens a map list, refuses it if it may not be written, then reads, writes and cuts it by handle.
 * The checks use facts taken from the open handle, not the path, so the file checked is the one
 * written. open_map_list must close the handle on failure until a Win32MapList owns it.
 */
#include "os/win32/win32_map_list.h"

#include <windows.h>

#include <utility>

#include "os/failure.h"
#include "os/user_file.h"
#include "os/win32/handle_ops.h"
#include "os/win32/win32_error_numbers.h"

namespace mapscan {

namespace {

// Gives nothing for a console, a pipe or a missing handle, so the comparison in open_map_list is
// skipped for them. A process without standard handles gets null here, a failed call
// INVALID_HANDLE_VALUE.
std::optional<FileKey> standard_file(DWORD which) {
  HANDLE out = ::GetStdHandle(which);
  BY_HANDLE_FILE_INFORMATION info;
  if (out == nullptr || out == INVALID_HANDLE_VALUE ||
      ::GetFileType(out) != FILE_TYPE_DISK ||
      !::GetFileInformationByHandle(out, &info))
    return std::nullopt;
  // The index comes in two halves: high 1 and low 2 make 0x100000002.
  return FileKey{info.dwVolumeSerialNumber,
                 (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) |
                     info.nFileIndexLow};
}

}  // namespace

StandardFiles standard_files() {
  return {standard_file(STD_OUTPUT_HANDLE), standard_file(STD_ERROR_HANDLE)};
}

std::unique_ptr<MapList> open_map_list(const std::string& path,
                                       const StandardFiles& standard) {
  // OPEN_ALWAYS below creates a missing list, and leaves the bytes of one already there.
  const std::wstring name = extended(path);
  // The link itself, never what it points to.
  HANDLE h = ::CreateFileW(name.c_str(), GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ, nullptr, OPEN_ALWAYS,
                           FILE_ATTRIBUTE_NORMAL | FILE_FLAG_OPEN_REPARSE_POINT,
                           nullptr);
  if (h == INVALID_HANDLE_VALUE) fail_last();
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(h, &info)) {
    // Fetched before CloseHandle, which may replace the last error with its own.
    const DWORD e = ::GetLastError();
    ::CloseHandle(h);
    fail_win32(e);
  }
  const FileKey key{info.dwVolumeSerialNumber,
                    (static_cast<std::uint64_t>(info.nFileIndexHigh) << 32) |
                        info.nFileIndexLow};
  using Type = FoundFile::Type;
  // The link test comes first because a junction carries the directory attribute too.
  const FoundFile found{
      .type =
          (info.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) ? Type::link
          : (info.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) ? Type::directory
          : ::GetFileType(h) != FILE_TYPE_DISK                 ? Type::other
                                                               : Type::regular,
      .links = info.nNumberOfLinks,
      .output = standard.output && key == *standard.output,
      .errors = standard.errors && key == *standard.errors};
  const Refusal refused = refusal_of(found, UserFilePlace::tree);
  if (refused != Refusal::none) {
    ::CloseHandle(h);
    refuse(refused);
  }
  const std::uint64_t size =
      (static_cast<std::uint64_t>(info.nFileSizeHigh) << 32) |
      info.nFileSizeLow;
  try {
    // Allocation may throw, and the handle has no owner until this succeeds.
    return std::make_unique<Win32MapList>(h, size);
  } catch (...) {
    ::CloseHandle(h);
    throw;
  }
}

Win32MapList::~Win32MapList() {
  if (handle_) ::CloseHandle(handle_);
}

std::size_t Win32MapList::read_at(std::uint64_t offset, std::span<char> into) {
  return mapscan::read_at(handle_, offset, into);
}

void Win32MapList::write_at(std::uint64_t offset, std::string_view bytes) {
  mapscan::write_at(handle_, offset, bytes);
}

// Moves the end of the file without touching size_, so size() goes on giving the length at
// opening.
void Win32MapList::cut(std::uint64_t size) {
  FILE_END_OF_FILE_INFO end{};
  end.EndOfFile.QuadPart = static_cast<LONGLONG>(size);
  if (!::SetFileInformationByHandle(handle_, FileEndOfFileInfo, &end,
                                    sizeof end))
    fail_last();
}

void Win32MapList::close() {
  // handle_ is null before the result is looked at, so the destructor does not close it a second
  // time even when this fails.
  if (!::CloseHandle(std::exchange(handle_, nullptr))) fail_last();
}

}  // namespace mapscan
