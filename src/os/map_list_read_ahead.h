// A map list taken as it was read ahead of the walk (os/map_list.h): while
// nothing is written or cut, what was read is what it holds, so it is read
// from memory and the file is not opened at all; the first write or cut
// opens it (by the function given, as the disk opens a map list) and goes
// there. A list written again the same is so never opened.
//
// Order: as MapList's. Threads: the walk's only.
#pragma once

#include <algorithm>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "os/map_list.h"

namespace mapscan {

class MapListReadAhead final : public MapList {
 public:
  using Open = std::function<std::unique_ptr<MapList>()>;
  // `still`: whether its name shows the file read, untouched since.
  using Still = std::function<bool()>;
  MapListReadAhead(std::string bytes, Open open, Still still)
      : bytes_(std::move(bytes)),
        open_(std::move(open)),
        still_(std::move(still)) {}

  std::uint64_t size() const override { return bytes_.size(); }
  std::size_t read_at(std::uint64_t offset, std::span<char> into) override {
    if (file_) return file_->read_at(offset, into);
    if (offset >= bytes_.size()) return 0;
    const std::size_t n =
        std::min(into.size(), bytes_.size() - static_cast<std::size_t>(offset));
    std::memcpy(into.data(), bytes_.data() + offset, n);
    return n;
  }
  void write_at(std::uint64_t offset, std::string_view bytes) override {
    opened().write_at(offset, bytes);
  }
  void cut(std::uint64_t size) override { opened().cut(size); }
  void close() override {
    if (file_) file_->close();
  }
  // Not opened, this run has not touched it, but another may have since
  // it was taken: asked of its name then.
  bool unchanged() override { return file_ ? file_->unchanged() : still_(); }

 private:
  MapList& opened() {
    if (!file_) file_ = open_();
    return *file_;
  }

  std::string bytes_;
  Open open_;
  Still still_;
  std::unique_ptr<MapList> file_;  // once opened
};

}  // namespace mapscan
