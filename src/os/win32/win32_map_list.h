// A map list of Windows open for writing, and the rule for what may be
// opened so: never a reparse point (the link itself is opened, then
// refused), never a directory, a file with other hard links or anything
// but a disk file.
//
// Threads: the walk's only.
#pragma once

#include <memory>
#include <string>

#include "os/map_list.h"

namespace mapscan {

// The map list at the full path `path`, opened in `mode`. Fails (throws
// Failure) with err::access_refused for what may not be written.
std::unique_ptr<MapList> open_map_list(const std::string& path, WriteMode mode);

class Win32MapList final : public MapList {
 public:
  // Takes `handle`, open for writing at `start`.
  Win32MapList(void* handle, std::uint64_t start)
      : handle_(handle), start_(start) {}
  ~Win32MapList() override;
  Win32MapList(const Win32MapList&) = delete;
  Win32MapList& operator=(const Win32MapList&) = delete;

  std::uint64_t start() const override { return start_; }
  void write(std::string_view bytes) override;
  void cut(std::uint64_t position) override;
  void close() override;

 private:
  void* handle_;  // null once closed
  std::uint64_t start_;
};

}  // namespace mapscan
