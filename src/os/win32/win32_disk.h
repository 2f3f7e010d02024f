// The file system of Windows behind the Disk door, through the wide-character
// API, so any name works; names are UTF-8 byte strings on this side. Its
// pieces: the operations on paths and handles in handle_ops.h, the
// directories shared with other threads in win32_directory.h.
//
// As on POSIX the current directory is kept as the start directory's path
// plus the names walked below it, in the DOS form (C:\GAMES\MAPS), and every
// name is opened by its full path with the \\?\ prefix, so paths longer than
// MAX_PATH work. The drive never changes; reparse points (junctions and
// directory links) are never entered; the walk never goes above its start.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "os/disk.h"
#include "os/win32/handle_table.h"

namespace mapscan {

class Win32Disk final : public Disk {
 public:
  Win32Disk();
  ~Win32Disk() override;
  Win32Disk(const Win32Disk&) = delete;
  Win32Disk& operator=(const Win32Disk&) = delete;

  // Directory: the current one.
  DirEntries list() override;
  std::shared_ptr<Directory> open_directory(std::string_view name) override;
  FileIdentity identify(std::string_view name) override;
  Handle open_read(std::string_view name) override;
  std::size_t read(Handle h, std::span<char> into) override;
  FileIdentity identify(Handle h) override;
  void close(Handle h) override;

  std::string current_directory() override;
  std::size_t depth() const override { return below_.size(); }
  void change_directory(std::string_view name) override;
  char separator() const override { return '\\'; }
  DirStamp stamp() override;
  Handle open_write(std::string_view name, WriteMode mode,
                    std::uint64_t& position) override;
  void write(Handle h, std::string_view bytes) override;
  void cut(Handle h, std::uint64_t position) override;
  void skip(Handle h, std::uint64_t bytes) override;
  std::shared_ptr<Directory> share_current_directory() override;

 private:
  std::string path_of(std::string_view name);

  std::string start_;
  std::vector<std::string> below_;
  HandleTable handles_;
};

}  // namespace mapscan
