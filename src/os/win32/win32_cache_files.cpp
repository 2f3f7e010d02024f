/*
 * Keeps cache files in a mapscan directory under the user's local application data, or under a
 * given base. Reading opens an existing file and serves it by offset. Writing fills a temporary
 * file in the same directory, and commit renames it over the real name, so that name never holds a
 * half-written file. A temporary file not committed is deleted with its object.
 */
#include <windows.h>

#include <atomic>
#include <cstdlib>
#include <string>

#include "os/cache_files.h"
#include "os/failure.h"
#include "os/win32/handle_ops.h"
#include "os/win32/win32_error_numbers.h"

namespace mapscan {

namespace {

// The directory is the user's own by its place: %LOCALAPPDATA% is made
// for each user, readable by that user alone.
class Win32CacheRead final : public CacheReadFile {
 public:
  Win32CacheRead(HANDLE h, std::uint64_t size) : h_(h), size_(size) {}
  ~Win32CacheRead() override { ::CloseHandle(h_); }
  std::uint64_t size() override { return size_; }
  std::size_t read_at(std::uint64_t offset, std::span<char> into) override {
    std::size_t got = 0;
    while (got < into.size()) {
      OVERLAPPED at{};
      const std::uint64_t from = offset + got;
      at.Offset = static_cast<DWORD>(from);
      at.OffsetHigh = static_cast<DWORD>(from >> 32);
      DWORD n = 0;
      // At most 1 MiB per call, so the count fits a DWORD; a request for 2.5 MiB takes at least
      // three calls.
      const DWORD want = static_cast<DWORD>(
          std::min<std::size_t>(into.size() - got, std::size_t{1} << 20));
      if (!::ReadFile(h_, into.data() + got, want, &n, &at)) {
        if (::GetLastError() == ERROR_HANDLE_EOF) break;
        fail_last();
      }
      if (n == 0) break;
      got += n;
    }
    return got;
  }

 private:
  HANDLE h_;
  std::uint64_t size_;
};

class Win32CacheWrite final : public CacheWriteFile {
 public:
  Win32CacheWrite(std::string temp, std::string name, HANDLE h)
      : temp_(std::move(temp)), name_(std::move(name)), h_(h) {}
  ~Win32CacheWrite() override {
    // The handle goes first: the file was opened without sharing, so it could not be deleted while
    // open.
    if (h_ != INVALID_HANDLE_VALUE) ::CloseHandle(h_);
    if (!committed_) ::DeleteFileW(extended(temp_).c_str());
  }
  void write(std::string_view bytes) override {
    write_file(h_, bytes);
    written_ += bytes.size();
  }
  std::uint64_t written() const override { return written_; }
  void commit() override {
    HANDLE h = h_;
    // Cleared before closing, so that the destructor does not close it again if a step below
    // fails; it then deletes the temporary file, as committed_ is still false.
    h_ = INVALID_HANDLE_VALUE;
    if (!::CloseHandle(h)) fail_last();
    if (!::MoveFileExW(extended(temp_).c_str(), extended(name_).c_str(),
                       MOVEFILE_REPLACE_EXISTING))
      fail_last();
    committed_ = true;
  }

 private:
  std::string temp_, name_;
  HANDLE h_;
  std::uint64_t written_ = 0;
  bool committed_ = false;
};

class Win32CacheFiles final : public CacheFiles {
 public:
  explicit Win32CacheFiles(std::string dir) : dir_(std::move(dir)) {}

  std::unique_ptr<CacheReadFile> open_read(std::string_view name) override {
    const std::string path = path_in(directory(), name);
    // FILE_FLAG_OPEN_REPARSE_POINT opens a link itself and not its target, so that the attribute
    // test below can refuse it.
    HANDLE h = ::CreateFileW(
        extended(path).c_str(), GENERIC_READ,
        FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
        OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) {
      const DWORD e = ::GetLastError();
      // A file that does not exist is an ordinary answer, given as null; other errors throw.
      if (e == ERROR_FILE_NOT_FOUND) return nullptr;
      fail_win32(e);
    }
    BY_HANDLE_FILE_INFORMATION info;
    if (!::GetFileInformationByHandle(h, &info) ||
        (info.dwFileAttributes &
         (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT)) != 0) {
      ::CloseHandle(h);
      fail(err::access_refused);
    }
    const std::uint64_t size =
        (std::uint64_t{info.nFileSizeHigh} << 32) | info.nFileSizeLow;
    return std::make_unique<Win32CacheRead>(h, size);
  }

  std::unique_ptr<CacheWriteFile> create_beside(
      std::string_view name) override {
    // With the process id, the counter keeps names apart between processes and threads: map in
    // process 42 gives map.42.0.new, then map.42.1.new. CREATE_NEW fails on a name already there
    // instead of overwriting it.
    static std::atomic<unsigned> serial{0};
    const std::string dir = directory();
    const std::string temp = path_in(
        dir, std::string(name) + "." + std::to_string(::GetCurrentProcessId()) +
                 "." + std::to_string(serial++) + ".new");
    HANDLE h = ::CreateFileW(extended(temp).c_str(), GENERIC_WRITE, 0, nullptr,
                             CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
    if (h == INVALID_HANDLE_VALUE) fail_last();
    return std::make_unique<Win32CacheWrite>(temp, path_in(dir, name), h);
  }

  FileSystemKind kind(const std::string& path) override {
    wchar_t root[MAX_PATH + 1] = {};
    wchar_t fs[MAX_PATH + 1] = {};
    if (!::GetVolumePathNameW(wide(path).c_str(), root, MAX_PATH) ||
        !::GetVolumeInformationW(root, nullptr, 0, nullptr, nullptr, nullptr,
                                 fs, MAX_PATH))
      fail_last();
    const std::wstring name(fs);
    // File times are in 100 ns ticks here.
    if (name == L"NTFS" || name == L"ReFS") return {true, 20'000'000};
    return {false, 0};
  }

  std::int64_t now_ns() override {
    FILETIME t;
    ::GetSystemTimePreciseAsFileTime(&t);
    return static_cast<std::int64_t>((std::uint64_t{t.dwHighDateTime} << 32) |
                                     t.dwLowDateTime);
  }

 private:
  const std::string& directory() {
    if (!made_) {
      // An existing name may be a file or a link, hence the second test. made_ is set only once
      // both pass, so after a failure the next call tries again. Only the last directory is
      // created; its parent must exist.
      if (!::CreateDirectoryW(extended(dir_).c_str(), nullptr) &&
          ::GetLastError() != ERROR_ALREADY_EXISTS)
        fail_last();
      if (int problem = directory_problem(dir_)) fail(problem);
      made_ = true;
    }
    return dir_;
  }

  std::string dir_;
  bool made_ = false;
};

}  // namespace

std::unique_ptr<CacheFiles> user_cache_files(std::optional<std::string> base) {
  if (!base) {
    const wchar_t* local = ::_wgetenv(L"LOCALAPPDATA");
    // Unset or empty, the variable gives no place for a cache and the caller gets null. Otherwise
    // nothing is created yet: the directory is made when a file is first asked for.
    if (!local || !*local) return nullptr;
    base = utf8(local);
  }
  return std::make_unique<Win32CacheFiles>(path_in(*base, "mapscan"));
}

}  // namespace mapscan
