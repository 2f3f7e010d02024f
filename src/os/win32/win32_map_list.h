// A map list of Windows open for writing, by the rule of files written for
// the user (os/user_file.h): never a reparse point (the link itself is
// opened, then refused), never a directory, a file with other hard links
// or anything but a disk file. Opened, it is neither emptied nor moved to
// its end: what it holds is the writer's to keep or cut, at offsets of its
// own (ReadFile and WriteFile at an OVERLAPPED offset, the end of file set
// by handle).
//
// Threads: the walk's only.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "os/map_list.h"

namespace mapscan {

// A file by its volume and file index.
struct FileKey {
  std::uint64_t volume, index;
  bool operator==(const FileKey&) const = default;
};

// Standard output and error, where each is a file on a disk.
struct StandardFiles {
  std::optional<FileKey> output, errors;
};
StandardFiles standard_files();

// The map list at the full path `path`. Fails (throws Failure) with
// err::access_refused for what may not be written: also for standard
// output or error, whose bytes are not the list's.
std::unique_ptr<MapList> open_map_list(const std::string& path,
                                       const StandardFiles& standard);

class Win32MapList final : public MapList {
 public:
  // Takes `handle`, open for reading and writing, `size` bytes long.
  Win32MapList(void* handle, std::uint64_t size)
      : handle_(handle), size_(size) {}
  ~Win32MapList() override;
  Win32MapList(const Win32MapList&) = delete;
  Win32MapList& operator=(const Win32MapList&) = delete;

  std::uint64_t size() const override { return size_; }
  std::size_t read_at(std::uint64_t offset, std::span<char> into) override;
  void write_at(std::uint64_t offset, std::string_view bytes) override;
  void cut(std::uint64_t size) override;
  void close() override;
  // Open, it is shared for reading only: no one else may write, move or
  // remove it meanwhile.
  bool unchanged() override { return true; }

 private:
  void* handle_;  // null once closed
  std::uint64_t size_;
};

}  // namespace mapscan
