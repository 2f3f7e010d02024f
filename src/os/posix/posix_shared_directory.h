// A directory of a POSIX system held open for the threads that read ahead:
// every call works at its descriptor, so it stays the directory it was
// whatever the walk's current directory is.
#pragma once

#include <atomic>

#include "os/disk.h"

namespace mapscan {

class PosixSharedDirectory final : public SharedDirectory {
 public:
  // Takes `fd`, a directory open for reading.
  explicit PosixSharedDirectory(int fd) : fd_(fd) {}
  ~PosixSharedDirectory() override;
  PosixSharedDirectory(const PosixSharedDirectory&) = delete;
  PosixSharedDirectory& operator=(const PosixSharedDirectory&) = delete;

  DirEntries list() override;
  std::shared_ptr<SharedDirectory> open_directory(
      std::string_view name) override;
  FileIdentity identify(std::string_view name) override;
  Handle open_read(std::string_view name) override;
  std::size_t read(Handle h, std::span<char> into) override;
  FileIdentity identify(Handle h) override;
  void close(Handle h) override;

 private:
  const int fd_;
  std::atomic<bool> listed_{false};  // fd_'s offset has moved
};

}  // namespace mapscan
