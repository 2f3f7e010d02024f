// An archive of Windows open for reading (a disk file only: no device, pipe
// or console). Holes are not reported: its extent is all data.
//
// Threads: as ArchiveFile.
#pragma once

#include <cstdint>

#include "os/archive_file.h"

namespace mapscan {

class Win32ArchiveFile final : public ArchiveFile {
 public:
  // Takes `handle`, a file open for reading.
  explicit Win32ArchiveFile(void* handle) : handle_(handle) {}
  ~Win32ArchiveFile() override;
  Win32ArchiveFile(const Win32ArchiveFile&) = delete;
  Win32ArchiveFile& operator=(const Win32ArchiveFile&) = delete;

  std::size_t read(std::span<char> into) override;
  std::size_t read_at(std::uint64_t offset, std::span<char> into) override;
  FileIdentity identify() override;
  Extent extent(std::uint64_t from) override { return {from, UINT64_MAX}; }
  void skip(std::uint64_t bytes) override;
  void close() override;

 private:
  void* handle_;  // null once closed
  // Where the next read starts: reads and skips move it.
  std::uint64_t position_ = 0;
};

}  // namespace mapscan
