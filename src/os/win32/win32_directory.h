// A directory of Windows, by its full path: the disk's current directory,
// shared as it is with the threads that search ahead of the walk.
//
// Threads: any call from several threads at once.
#pragma once

#include <string>

#include "os/directory.h"

namespace mapscan {

class Win32Directory final : public Directory {
 public:
  explicit Win32Directory(std::string path) : path_(std::move(path)) {}
  // The subdirectory `name` of the directory at `path`.
  static std::shared_ptr<Win32Directory> open(const std::string& path,
                                              std::string_view name);
  Win32Directory(const Win32Directory&) = delete;
  Win32Directory& operator=(const Win32Directory&) = delete;

  const std::string& path() const { return path_; }

  DirEntries list() override;
  std::shared_ptr<Directory> open_directory(std::string_view name) override;
  FileIdentity identify(std::string_view name) override;
  std::unique_ptr<ArchiveFile> open_archive(std::string_view name) override;

 private:
  const std::string path_;
};

}  // namespace mapscan
