// A directory of Windows held for the threads that search ahead of the walk:
// by its full path, as the Windows disk holds its current directory. Every
// call may be made from several threads at once.
#pragma once

#include <string>

#include "os/directory.h"
#include "os/mutex.h"
#include "os/win32/handle_table.h"

namespace mapscan {

class Win32Directory final : public Directory {
 public:
  explicit Win32Directory(std::string path) : path_(std::move(path)) {}
  // The subdirectory `name` of the directory at `path`.
  static std::shared_ptr<Directory> open(const std::string& path,
                                         std::string_view name);
  Win32Directory(const Win32Directory&) = delete;
  Win32Directory& operator=(const Win32Directory&) = delete;

  DirEntries list() override;
  std::shared_ptr<Directory> open_directory(std::string_view name) override;
  FileIdentity identify(std::string_view name) override;
  Handle open_read(std::string_view name) override;
  std::size_t read(Handle h, std::span<char> into) override;
  FileIdentity identify(Handle h) override;
  void close(Handle h) override;

 private:
  void* handle(Handle h);

  const std::string path_;
  Mutex mutex_;
  HandleTable handles_ GUARDED_BY(mutex_);
};

}  // namespace mapscan
