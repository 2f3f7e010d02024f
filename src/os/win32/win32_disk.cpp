#include "os/win32/win32_disk.h"

#include <windows.h>

#include "os/failure.h"
#include "os/win32/win32_error_numbers.h"
#include "os/win32/win32_shared_directory.h"

namespace mapscan {

namespace {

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

std::uint64_t joined(DWORD high, DWORD low) {
  return (std::uint64_t{high} << 32) | low;
}

std::int64_t ticks(const FILETIME& t) {
  return static_cast<std::int64_t>(joined(t.dwHighDateTime, t.dwLowDateTime));
}

[[noreturn]] void fail_last() {
  fail(error_number_for_win32(::GetLastError()));
}

}  // namespace

bool bad_name(std::string_view name) {
  return name.empty() || name.find_first_of("\\/:*?") != std::string_view::npos;
}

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
  std::string path = current_directory();
  if (path.back() != '\\') path += '\\';
  path.append(name);
  return path;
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
  if (e != ERROR_NO_MORE_FILES) fail(error_number_for_win32(e));
  return entries;
}

DirEntries Win32Disk::list() { return list_directory(current_directory()); }

DirStamp Win32Disk::stamp() {
  HANDLE h = ::CreateFileW(
      extended(current_directory()).c_str(), FILE_READ_ATTRIBUTES,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) fail_last();
  BY_HANDLE_FILE_INFORMATION info;
  BOOL ok = ::GetFileInformationByHandle(h, &info);
  DWORD e = ::GetLastError();
  ::CloseHandle(h);
  if (!ok) fail(error_number_for_win32(e));
  return {info.dwVolumeSerialNumber,
          joined(info.nFileIndexHigh, info.nFileIndexLow),
          info.nNumberOfLinks,
          joined(info.nFileSizeHigh, info.nFileSizeLow),
          ticks(info.ftLastWriteTime),
          ticks(info.ftCreationTime)};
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
    fail(err::access_refused);
  }
  return h;
}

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

std::size_t read_all(void* h, std::span<char> into) {
  std::size_t got = 0;
  while (got < into.size()) {
    DWORD n = 0;
    if (!::ReadFile(h, into.data() + got, static_cast<DWORD>(into.size() - got),
                    &n, nullptr))
      throw ReadFailure{error_number_for_win32(::GetLastError()), got};
    if (n == 0) break;
    got += n;
  }
  return got;
}

std::size_t Win32Disk::read(Handle h, std::span<char> into) {
  return read_all(handles_.get(h), into);
}

void Win32Disk::write(Handle h, std::string_view bytes, std::size_t& written) {
  written = 0;
  while (written < bytes.size()) {
    DWORD n = 0;
    if (!::WriteFile(handles_.get(h), bytes.data() + written,
                     static_cast<DWORD>(bytes.size() - written), &n, nullptr))
      fail_last();
    if (n == 0) fail(err::disk_full);
    written += n;
  }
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

FileIdentity identity_of(void* h) {
  BY_HANDLE_FILE_INFORMATION info;
  if (!::GetFileInformationByHandle(h, &info)) fail_last();
  return {info.dwVolumeSerialNumber,
          joined(info.nFileIndexHigh, info.nFileIndexLow),
          joined(info.nFileSizeHigh, info.nFileSizeLow),
          ticks(info.ftLastWriteTime), 0};
}

FileIdentity Win32Disk::identify(Handle h) {
  return identity_of(handles_.get(h));
}

std::shared_ptr<SharedDirectory> Win32Disk::share_current_directory() {
  return std::make_shared<Win32SharedDirectory>(current_directory());
}

}  // namespace mapscan
