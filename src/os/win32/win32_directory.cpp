/*
 * Reaches entries by joining a checked plain name to the stored path, which never changes, so
 * calls share no changing state here.
 */
#include "os/win32/win32_directory.h"

#include <windows.h>

#include "os/failure.h"
#include "os/plain_name.h"
#include "os/win32/handle_ops.h"
#include "os/win32/win32_archive_file.h"

namespace mapscan {

DirEntries Win32Directory::list() { return list_directory(path_); }

std::shared_ptr<Win32Directory> Win32Directory::open(const std::string& path,
                                                     std::string_view name) {
  if (!is_plain_name(name)) fail(err::path_not_found);
  std::string sub = path_in(path, name);
  // Tested once, here: the new object holds only the path and no handle, so a directory removed
  // afterwards shows up as a failure of a later call.
  if (int problem = directory_problem(sub)) fail(problem);
  return std::make_shared<Win32Directory>(std::move(sub));
}

std::shared_ptr<Directory> Win32Directory::open_directory(
    std::string_view name) {
  return open(path_, name);
}

FileIdentity Win32Directory::identify(std::string_view name) {
  if (!is_plain_name(name)) fail(err::bad_file_name);
  return identify_path(path_in(path_, name));
}

std::unique_ptr<ArchiveFile> Win32Directory::open_archive(
    std::string_view name) {
  if (!is_plain_name(name)) fail(err::bad_file_name);
  void* h = open_for_reading(path_in(path_, name));
  // Until the object exists nothing owns the handle, so a failed allocation must close it here.
  try {
    return std::make_unique<Win32ArchiveFile>(h);
  } catch (...) {
    ::CloseHandle(h);
    throw;
  }
}

}  // namespace mapscan
