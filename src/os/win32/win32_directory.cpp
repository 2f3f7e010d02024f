#include "os/win32/win32_directory.h"

#include <windows.h>

#include "os/failure.h"
#include "os/win32/handle_ops.h"

namespace mapscan {

DirEntries Win32Directory::list() { return list_directory(path_); }

std::shared_ptr<Directory> Win32Directory::open(const std::string& path,
                                                std::string_view name) {
  if (bad_name(name)) fail(err::path_not_found);
  std::string sub = path_in(path, name);
  if (int problem = directory_problem(sub)) fail(problem);
  return std::make_shared<Win32Directory>(std::move(sub));
}

std::shared_ptr<Directory> Win32Directory::open_directory(
    std::string_view name) {
  return open(path_, name);
}

FileIdentity Win32Directory::identify(std::string_view name) {
  if (bad_name(name)) fail(err::bad_file_name);
  return identify_path(path_in(path_, name));
}

Handle Win32Directory::open_read(std::string_view name) {
  if (bad_name(name)) fail(err::bad_file_name);
  void* h = open_for_reading(path_in(path_, name));
  MutexLock lock(mutex_);
  return handles_.keep(h);
}

void* Win32Directory::handle(Handle h) {
  MutexLock lock(mutex_);
  return handles_.get(h);
}

std::size_t Win32Directory::read(Handle h, std::span<char> into) {
  return read_all(handle(h), into);
}

FileIdentity Win32Directory::identify(Handle h) {
  return identity_of(handle(h));
}

void Win32Directory::close(Handle h) {
  void* raw = nullptr;
  {
    MutexLock lock(mutex_);
    raw = handles_.take(h);
  }
  if (raw) ::CloseHandle(raw);
}

}  // namespace mapscan
