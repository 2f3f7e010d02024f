// A directory of Windows held for the threads that read ahead: by its full
// path, as the Windows disk holds its current directory.
#pragma once

#include <mutex>
#include <string>

#include "os/disk.h"
#include "os/win32/handle_table.h"

namespace mapscan {

class Win32SharedDirectory final : public SharedDirectory {
 public:
  explicit Win32SharedDirectory(std::string path) : path_(std::move(path)) {}
  Win32SharedDirectory(const Win32SharedDirectory&) = delete;
  Win32SharedDirectory& operator=(const Win32SharedDirectory&) = delete;

  DirEntries list() override;
  std::shared_ptr<SharedDirectory> open_directory(
      std::string_view name) override;
  FileIdentity identify(std::string_view name) override;
  Handle open_read(std::string_view name) override;
  std::size_t read(Handle h, std::span<char> into) override;
  FileIdentity identify(Handle h) override;
  void close(Handle h) override;

 private:
  std::string path_of(std::string_view name) const;
  void* handle(Handle h);

  const std::string path_;
  std::mutex mutex_;
  HandleTable handles_;  // under mutex_
};

}  // namespace mapscan
