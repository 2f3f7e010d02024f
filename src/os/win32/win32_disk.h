// The file system of Windows behind the Disk door, through the wide-character
// API, so any name works; names are UTF-8 byte strings on this side. Its
// pieces: the operations on paths and handles in handle_ops.h, the current
// directory in win32_directory.h, the files in win32_archive_file.h and
// win32_map_list.h.
//
// As on POSIX the current directory is kept as the start directory's path
// plus the names walked below it (the one record of where the walk is), in
// the DOS form (C:\GAMES\MAPS), and every name is opened by its full path
// with the \\?\ prefix, so paths longer than MAX_PATH work. The drive never
// changes, nor does the process's current directory; reparse points
// (junctions and directory links) are never entered; the walk never goes
// above its start.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "os/disk.h"
#include "os/win32/win32_directory.h"
#include "os/win32/win32_map_list.h"

namespace mapscan {

class Win32Disk final : public Disk {
 public:
  Win32Disk();
  Win32Disk(const Win32Disk&) = delete;
  Win32Disk& operator=(const Win32Disk&) = delete;

  std::string current_directory() override;
  std::string path_of(std::string_view name) override;
  std::size_t depth() const override { return below_.size(); }
  void change_directory(std::string_view name) override;
  std::string left() const override { return left_; }
  DirStamp stamp() override;
  Directory& here() override { return *current_; }
  // Windows examines nothing without opening it: none.
  std::optional<FileIdentity> examine(std::string_view) override {
    return std::nullopt;
  }
  bool may_read(std::string_view) override { return false; }
  std::unique_ptr<MapList> open_map_list(std::string_view name) override;
  std::shared_ptr<Directory> share_current_directory() override {
    return current_;
  }

 private:
  std::string start_;
  // Standard output and error, where files: never map lists.
  StandardFiles standard_;
  std::vector<std::string> below_;
  std::string left_;
  // At the path below_ names.
  std::shared_ptr<Win32Directory> current_;
};

}  // namespace mapscan
