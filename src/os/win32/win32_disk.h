// The file system of Windows behind the Disk door, through the wide-character
// API, so any name works; names are UTF-8 byte strings on this side.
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

// The pieces the disk and its shared directories are both made of, by full
// path in the DOS form; each fails as the Disk's operations do.
DirEntries list_directory(const std::string& path);
void* open_for_reading(const std::string& path);
std::size_t read_all(void* h, std::span<char> into);
FileIdentity identity_of(void* h);
// A name that is no plain name in a directory.
bool bad_name(std::string_view name);
// Whether `path` is a directory that is no reparse point; else the error
// number why not (0 when it is).
int directory_problem(const std::string& path);

class Win32Disk final : public Disk {
 public:
  Win32Disk();
  ~Win32Disk() override;
  Win32Disk(const Win32Disk&) = delete;
  Win32Disk& operator=(const Win32Disk&) = delete;

  std::string current_directory() override;
  void change_directory(std::string_view name) override;
  char separator() const override { return '\\'; }
  DirEntries list() override;
  DirStamp stamp() override;
  Handle open_read(std::string_view name) override;
  Handle open_write(std::string_view name, WriteMode mode,
                    std::uint64_t& position) override;
  std::size_t read(Handle h, std::span<char> into) override;
  void write(Handle h, std::string_view bytes, std::size_t& written) override;
  void cut(Handle h, std::uint64_t position) override;
  void skip(Handle h, std::uint64_t bytes) override;
  void close(Handle h) override;
  FileIdentity identify(Handle h) override;
  std::shared_ptr<SharedDirectory> share_current_directory() override;

 private:
  std::string path_of(std::string_view name);

  std::string start_;
  std::vector<std::string> below_;
  HandleTable handles_;
};

}  // namespace mapscan
