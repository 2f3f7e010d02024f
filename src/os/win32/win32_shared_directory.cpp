/*
 * Lists one directory and reads its files for several threads, through Handle values that stand
 * for the system handles kept in handles_. open_read enters one, read and identify look it up,
 * close takes it out. mutex_ covers the table alone, not the system calls, so a Handle must not be
 * closed while another thread is still using it.
 */
#include "os/win32/win32_shared_directory.h"

#include <windows.h>

#include "os/failure.h"
#include "os/win32/win32_disk.h"

namespace mapscan {

std::string Win32SharedDirectory::path_of(std::string_view name) const {
  std::string path = path_;
  if (path.back() != '\\') path += '\\';
  path.append(name);
  return path;
}

DirEntries Win32SharedDirectory::list() { return list_directory(path_); }

std::shared_ptr<SharedDirectory> Win32SharedDirectory::open_directory(
    std::string_view name) {
  if (bad_name(name)) fail(err::path_not_found);
  std::string path = path_of(name);
  // Checked here because the constructor accepts any path unseen.
  if (int problem = directory_problem(path)) fail(problem);
  return std::make_shared<Win32SharedDirectory>(std::move(path));
}

FileIdentity Win32SharedDirectory::identify(std::string_view name) {
  if (bad_name(name)) fail(err::bad_file_name);
  void* h = open_for_reading(path_of(name));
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

Handle Win32SharedDirectory::open_read(std::string_view name) {
  if (bad_name(name)) fail(err::bad_file_name);
  // Opened before the lock is taken, so a slow disk does not hold up the other threads.
  void* h = open_for_reading(path_of(name));
  std::lock_guard lock(mutex_);
  return handles_.keep(h);
}

void* Win32SharedDirectory::handle(Handle h) {
  std::lock_guard lock(mutex_);
  return handles_.get(h);
}

std::size_t Win32SharedDirectory::read(Handle h, std::span<char> into) {
  return read_all(handle(h), into);
}

FileIdentity Win32SharedDirectory::identify(Handle h) {
  return identity_of(handle(h));
}

void Win32SharedDirectory::close(Handle h) {
  void* raw = nullptr;
  {
    std::lock_guard lock(mutex_);
    raw = handles_.take(h);
  }
  // Null when the table had nothing to give for `h`.
  if (raw) ::CloseHandle(raw);
}

}  // namespace mapscan
