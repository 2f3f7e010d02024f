#include "os/win32/win32_disk.h"

#include <windows.h>

#include "os/failure.h"
#include "os/win32/handle_ops.h"
#include "os/win32/win32_directory.h"
#include "os/win32/win32_error_numbers.h"

namespace mapscan {

Win32Disk::Win32Disk() {
  DWORD n = ::GetCurrentDirectoryW(0, nullptr);
  if (n == 0) fail_last();
  std::wstring w(n, L'\0');
  n = ::GetCurrentDirectoryW(n, w.data());
  if (n == 0) fail_last();
  w.resize(n);
  start_ = utf8(w.c_str());
  if (start_.starts_with("\\\\?\\")) start_ = start_.substr(4);
  if (start_.size() >= 2 && start_[1] == ':' && start_[0] >= 'a' &&
      start_[0] <= 'z')
    start_[0] = static_cast<char>(start_[0] - 'a' + 'A');
  while (start_.size() > 3 && start_.back() == '\\') start_.pop_back();
}

Win32Disk::~Win32Disk() = default;

std::string Win32Disk::current_directory() {
  std::string path = start_;
  for (const std::string& name : below_) {
    if (path.back() != '\\') path += '\\';
    path += name;
  }
  return path;
}

std::string Win32Disk::path_of(std::string_view name) {
  return path_in(current_directory(), name);
}

void Win32Disk::change_directory(std::string_view name) {
  if (name == ".") return;
  if (name == "..") {
    if (below_.empty()) fail(err::path_not_found);
    below_.pop_back();
    // A directory removed under the walk: up to what is still there.
    while (!below_.empty() &&
           ::GetFileAttributesW(extended(current_directory()).c_str()) ==
               INVALID_FILE_ATTRIBUTES)
      below_.pop_back();
    return;
  }
  if (bad_name(name)) fail(err::path_not_found);
  if (int problem = directory_problem(path_of(name))) fail(problem);
  below_.emplace_back(name);
}

DirEntries Win32Disk::list() { return list_directory(current_directory()); }

DirStamp Win32Disk::stamp() { return stamp_of_directory(current_directory()); }

Handle Win32Disk::open_read(std::string_view name) {
  if (bad_name(name)) fail(err::bad_file_name);
  return handles_.keep(open_for_reading(path_of(name)));
}

Handle Win32Disk::open_write(std::string_view name, WriteMode mode,
                             std::uint64_t& position) {
  if (bad_name(name)) fail(err::bad_file_name);
  std::wstring path = extended(path_of(name));
  // The link itself, never what it points to.
  HANDLE h = ::CreateFileW(path.c_str(), GENERIC_READ | GENERIC_WRITE,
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
  LARGE_INTEGER at{};
  BOOL ok =
      mode == WriteMode::output
          ? ::SetFilePointerEx(h, at, nullptr, FILE_BEGIN) && ::SetEndOfFile(h)
          : ::SetFilePointerEx(h, at, &at, FILE_END);
  if (!ok) {
    DWORD e = ::GetLastError();
    ::CloseHandle(h);
    fail(error_number_for_win32(e));
  }
  position =
      mode == WriteMode::output ? 0 : static_cast<std::uint64_t>(at.QuadPart);
  return handles_.keep(h);
}

std::size_t Win32Disk::read(Handle h, std::span<char> into) {
  return read_all(handles_.get(h), into);
}

void Win32Disk::write(Handle h, std::string_view bytes) {
  write_file(handles_.get(h), bytes);
}

void Win32Disk::cut(Handle h, std::uint64_t position) {
  // Some file systems refuse even a cut that changes nothing.
  LARGE_INTEGER size;
  if (::GetFileSizeEx(handles_.get(h), &size) &&
      static_cast<std::uint64_t>(size.QuadPart) == position)
    return;
  LARGE_INTEGER at;
  at.QuadPart = static_cast<LONGLONG>(position);
  if (!::SetFilePointerEx(handles_.get(h), at, nullptr, FILE_BEGIN) ||
      !::SetEndOfFile(handles_.get(h)))
    fail_last();
}

// Holes are not reported here (extent says all is data), so this is only
// what the interface asks.
void Win32Disk::skip(Handle h, std::uint64_t bytes) {
  LARGE_INTEGER by;
  by.QuadPart = static_cast<LONGLONG>(bytes);
  if (!::SetFilePointerEx(handles_.get(h), by, nullptr, FILE_CURRENT))
    fail_last();
}

void Win32Disk::close(Handle h) {
  if (!::CloseHandle(handles_.take(h))) fail_last();
}

FileIdentity Win32Disk::identify(Handle h) {
  return identity_of(handles_.get(h));
}

std::shared_ptr<Directory> Win32Disk::share_current_directory() {
  return std::make_shared<Win32Directory>(current_directory());
}

std::shared_ptr<Directory> Win32Disk::open_directory(std::string_view name) {
  return Win32Directory::open(current_directory(), name);
}

FileIdentity Win32Disk::identify(std::string_view name) {
  if (bad_name(name)) fail(err::bad_file_name);
  return identify_path(path_of(name));
}

}  // namespace mapscan
