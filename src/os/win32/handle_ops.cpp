#include "os/win32/handle_ops.h"

#include <windows.h>

#include "os/failure.h"
#include "os/win32/win32_error_numbers.h"

namespace mapscan {

std::wstring wide(std::string_view s) {
  if (s.empty()) return {};
  int n = ::MultiByteToWideChar(CP_UTF8, 0, s.data(),
                                static_cast<int>(s.size()), nullptr, 0);
  std::wstring w(static_cast<std::size_t>(n), L'\0');
  ::MultiByteToWideChar(CP_UTF8, 0, s.data(), static_cast<int>(s.size()),
                        w.data(), n);
  return w;
}

std::string utf8(const wchar_t* w) {
  int n =
      ::WideCharToMultiByte(CP_UTF8, 0, w, -1, nullptr, 0, nullptr, nullptr);
  if (n <= 1) return {};
  std::string s(static_cast<std::size_t>(n - 1), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
  return s;
}

// The \\?\ form of a full path: no MAX_PATH limit, no name parsing.
std::wstring extended(const std::string& path) {
  if (path.starts_with("\\\\")) return L"\\\\?\\UNC\\" + wide(path.substr(2));
  return L"\\\\?\\" + wide(path);
}

namespace {

std::uint64_t joined(DWORD high, DWORD low) {
  return (std::uint64_t{high} << 32) | low;
}

std::int64_t ticks(const FILETIME& t) {
  return static_cast<std::int64_t>(joined(t.dwHighDateTime, t.dwLowDateTime));
}

}  // namespace

std::string path_in(const std::string& dir, std::string_view name) {
  std::string path = dir;
  if (path.back() != '\\') path += '\\';
  path.append(name);
  return path;
}

void fail_last() { fail_win32(::GetLastError()); }

int directory_problem(const std::string& path) {
  DWORD a = ::GetFileAttributesW(extended(path).c_str());
  if (a == INVALID_FILE_ATTRIBUTES)
    return error_number_for_win32(::GetLastError());
  if (!(a & FILE_ATTRIBUTE_DIRECTORY) || (a & FILE_ATTRIBUTE_REPARSE_POINT))
    return err::path_not_found;
  return 0;
}

DirEntries list_directory(const std::string& path) {
  std::string pattern = path;
  if (pattern.back() != '\\') pattern += '\\';
  pattern += '*';
  WIN32_FIND_DATAW d;
  HANDLE find =
      ::FindFirstFileExW(extended(pattern).c_str(), FindExInfoStandard, &d,
                         FindExSearchNameMatch, nullptr, 0);
  DirEntries entries;
  if (find == INVALID_HANDLE_VALUE) {
    if (::GetLastError() == ERROR_FILE_NOT_FOUND) return entries;
    fail_last();
  }
  do {
    std::string name = utf8(d.cFileName);
    if (name == "." || name == ".." || name.empty()) continue;
    DWORD a = d.dwFileAttributes;
    bool dir = (a & FILE_ATTRIBUTE_DIRECTORY) != 0;
    if (dir && (a & FILE_ATTRIBUTE_REPARSE_POINT)) continue;  // not entered
    entries.add(name, dir ? EntryKind::directory : EntryKind::file,
                (a & FILE_ATTRIBUTE_HIDDEN) != 0,
                (a & FILE_ATTRIBUTE_SYSTEM) != 0, utf8(d.cAlternateFileName));
  } while (::FindNextFileW(find, &d));
  DWORD e = ::GetLastError();
  ::FindClose(find);
  if (e != ERROR_NO_MORE_FILES) fail_win32(e);
  return entries;
}

void* open_for_reading(const std::string& path) {
  HANDLE h =
      ::CreateFileW(extended(path).c_str(), GENERIC_READ,
                    FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                    nullptr, OPEN_EXISTING,
                    FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr);
  if (h == INVALID_HANDLE_VALUE) fail_last();
  if (::GetFileType(h) != FILE_TYPE_DISK) {
    ::CloseHandle(h);
    refuse(Refusal::archive_not_regular);
  }
  return h;
}

FileIdentity identity_of(void* h) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(h, &info)) fail_last();
  return {info.dwVolumeSerialNumber,
          joined(info.nFileIndexHigh, info.nFileIndexLow),
          joined(info.nFileSizeHigh, info.nFileSizeLow),
          ticks(info.ftLastWriteTime), 0};
}

DirStamp stamp_of_directory(const std::string& path) {
  HANDLE h = ::CreateFileW(
      extended(path).c_str(), FILE_READ_ATTRIBUTES,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) fail_last();
  BY_HANDLE_FILE_INFORMATION info;
  BOOL ok = ::GetFileInformationByHandle(h, &info);
  DWORD e = ::GetLastError();
  ::CloseHandle(h);
  if (!ok) fail_win32(e);
  return {info.dwVolumeSerialNumber,
          joined(info.nFileIndexHigh, info.nFileIndexLow),
          info.nNumberOfLinks,
          joined(info.nFileSizeHigh, info.nFileSizeLow),
          ticks(info.ftLastWriteTime),
          ticks(info.ftCreationTime)};
}

FileIdentity identify_path(const std::string& path) {
  void* h = open_for_reading(path);
  FileIdentity id;
  try {
    id = identity_of(h);
  } catch (...) {
    ::CloseHandle(h);
    throw;
  }
  ::CloseHandle(h);
  return id;
}

}  // namespace mapscan
