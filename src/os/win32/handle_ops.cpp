/*
 * Wraps the wide-character Windows calls so that callers see UTF-8 paths, nanosecond times and
 * thrown failures. Paths go through extended just before the system call, and the two transfer
 * loops pass their offset with every request. The handle from open_for_reading belongs to the
 * caller, who closes it; functions that open one for their own use close it themselves, also when
 * a query fails.
 */
#include "os/win32/handle_ops.h"

#include <windows.h>

#include <algorithm>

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
  // The -1 makes the count include the terminator: "abc" gives 4, so the string is made 3 long and
  // the second call's last byte lands on its own closing null. An empty name or a failed call
  // gives an empty string.
  if (n <= 1) return {};
  std::string s(static_cast<std::size_t>(n - 1), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, w, -1, s.data(), n, nullptr, nullptr);
  return s;
}

// The \\?\ form of a full path: no MAX_PATH limit, no name parsing.
std::wstring extended(const std::string& path) {
  // A share path loses its two leading backslashes: \\server\share becomes \\?\UNC\server\share,
  // while C:\maps becomes \\?\C:\maps.
  if (path.starts_with("\\\\")) return L"\\\\?\\UNC\\" + wide(path.substr(2));
  return L"\\\\?\\" + wide(path);
}

namespace {

std::uint64_t joined(DWORD high, DWORD low) {
  return (std::uint64_t{high} << 32) | low;
}

// A file time (100 ns ticks since 1601) in nanoseconds since 1970, as the
// door's times are on every system; 0 stays "no such time".
std::int64_t nanoseconds(std::int64_t ticks) {
  constexpr std::int64_t ticks_to_1970 = 116'444'736'000'000'000;
  // One second past 1970 is 116444736010000000 ticks; less the constant that leaves 10000000, and
  // times 100 gives 1000000000.
  return ticks == 0 ? 0 : (ticks - ticks_to_1970) * 100;
}

std::int64_t nanoseconds(const FILETIME& t) {
  return nanoseconds(
      static_cast<std::int64_t>(joined(t.dwHighDateTime, t.dwLowDateTime)));
}

OVERLAPPED at(std::uint64_t offset) {
  OVERLAPPED o{};
  // The cast keeps the low 32 bits: 5 GiB splits into Offset 1073741824 and OffsetHigh 1.
  o.Offset = static_cast<DWORD>(offset);
  o.OffsetHigh = static_cast<DWORD>(offset >> 32);
  return o;
}

// At most this much per call: a DWORD counts it.
constexpr std::size_t most = 1U << 30;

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
    // A drive's root has no . and .. entries, so an empty one matches nothing and counts as an
    // empty listing, not a failure.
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
  // Taken before FindClose, which may change it. Any other error here means the listing was cut
  // short, so it fails rather than pass for complete.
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
  // No change time: what this call gives cannot prove a file unchanged.
  return {info.dwVolumeSerialNumber,
          joined(info.nFileIndexHigh, info.nFileIndexLow),
          joined(info.nFileSizeHigh, info.nFileSizeLow),
          nanoseconds(info.ftLastWriteTime), 0};
}

DirStamp stamp_of_directory(const std::string& path) {
  // Windows opens a directory this way only with FILE_FLAG_BACKUP_SEMANTICS. The attribute right
  // is enough for both queries, the second being the one that gives the change time.
  HANDLE h = ::CreateFileW(
      extended(path).c_str(), FILE_READ_ATTRIBUTES,
      FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
      OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr);
  if (h == INVALID_HANDLE_VALUE) fail_last();
  BY_HANDLE_FILE_INFORMATION info;
  FILE_BASIC_INFO times{};
  BOOL ok =
      ::GetFileInformationByHandle(h, &info) &&
      ::GetFileInformationByHandleEx(h, FileBasicInfo, &times, sizeof times);
  // Kept before CloseHandle can overwrite it; it has meaning only when a query failed.
  DWORD e = ::GetLastError();
  ::CloseHandle(h);
  if (!ok) fail_win32(e);
  return {info.dwVolumeSerialNumber,
          joined(info.nFileIndexHigh, info.nFileIndexLow),
          info.nNumberOfLinks,
          joined(info.nFileSizeHigh, info.nFileSizeLow),
          nanoseconds(info.ftLastWriteTime),
          nanoseconds(times.ChangeTime.QuadPart)};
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

std::size_t read_at(void* h, std::uint64_t offset, std::span<char> into) {
  std::size_t got = 0;
  while (got < into.size()) {
    OVERLAPPED o = at(offset + got);
    DWORD n = 0;
    if (!::ReadFile(h, into.data() + got,
                    static_cast<DWORD>(std::min(into.size() - got, most)), &n,
                    &o)) {
      const DWORD e = ::GetLastError();
      // With an offset given, a read that starts at or past the end fails with this error, so it
      // ends the loop as a zero count does and the bytes so far are returned.
      if (e == ERROR_HANDLE_EOF) break;
      fail_win32(e, got);
    }
    if (n == 0) break;
    got += n;
  }
  return got;
}

void write_at(void* h, std::uint64_t offset, std::string_view bytes) {
  std::size_t done = 0;
  while (done < bytes.size()) {
    OVERLAPPED o = at(offset + done);
    DWORD n = 0;
    if (!::WriteFile(h, bytes.data() + done,
                     static_cast<DWORD>(std::min(bytes.size() - done, most)),
                     &n, &o))
      fail_win32(::GetLastError(), done);
    // A write that succeeds with no bytes would be repeated forever, so it is taken as a full
    // disk.
    if (n == 0) fail(err::disk_full, done);
    done += n;
  }
}

}  // namespace mapscan
