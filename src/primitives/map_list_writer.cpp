#include "primitives/map_list_writer.h"

#include <algorithm>
#include <new>
#include <span>
#include <utility>

#include "os/failure.h"

namespace mapscan {

MapListWriter::MapListWriter(std::unique_ptr<MapList> file, WriteMode mode)
    : file_(std::move(file)), size_(file_->size()) {
  if (mode == WriteMode::append) {
    position_ = size_;
    return;
  }
  if (size_ == 0) return;
  // Only a list that fits in memory and may be read is kept while the same
  // (one open for writing only cannot be read); another is emptied at once.
  constexpr std::uint64_t kept_at_most = 1 << 20;
  if (size_ <= kept_at_most) {
    try {
      old_.resize(static_cast<std::size_t>(size_));
      same_ = file_->read_at(0, std::span<char>(old_)) == size_;
    } catch (const Failure&) {
    } catch (const std::bad_alloc&) {
    }
  }
  if (same_) return;
  old_ = {};
  // Failing, the file goes with this writer, closed by its destructor.
  cut(0);
}

void MapListWriter::write(std::string_view bytes) {
  if (bytes.empty()) return;
  if (ahead_ > 0) {
    // These are the next bytes written ahead: what of them reached the
    // file counts; where the one write fell short, this piece fails as it.
    const std::size_t counted = std::min(bytes.size(), ahead_written_);
    position_ += counted;
    ahead_written_ -= counted;
    ahead_ -= std::min(ahead_, bytes.size());
    if (counted == bytes.size()) return;
    const int failure = std::exchange(ahead_failure_, 0);
    const int cause = std::exchange(ahead_cause_, 0);
    ahead_ = 0;
    if (failure) throw Failure{failure, counted, cause};
    bytes.remove_prefix(counted);
  }
  try {
    put(bytes);
  } catch (const Failure& e) {
    position_ += e.done;
    throw;
  }
  position_ += bytes.size();
}

void MapListWriter::write_ahead(std::string_view now, std::string_view later) {
  if (ahead_ > 0 || later.empty()) {
    write(now);
    write(later);
    return;
  }
  // Where `later` follows `now` in one room, that room is the write.
  std::string_view both;
  if (now.data() + now.size() == later.data()) {
    both = std::string_view(now.data(), now.size() + later.size());
  } else {
    line_.assign(now).append(later);
    both = line_;
  }
  std::size_t written = both.size();
  int failure = 0;
  int cause = 0;
  try {
    put(both);
  } catch (const Failure& e) {
    // Short within `now`: as its own write would have failed.
    if (e.done < now.size()) {
      position_ += e.done;
      throw;
    }
    written = e.done;
    failure = e.number;
    cause = e.cause;
  }
  position_ += now.size();
  ahead_ = later.size();
  ahead_written_ = written - now.size();
  ahead_failure_ = failure;
  ahead_cause_ = cause;
}

void MapListWriter::put(std::string_view bytes) {
  const std::uint64_t at = reached();
  std::size_t same = 0;
  if (same_) {
    const std::string_view rest =
        std::string_view(old_).substr(static_cast<std::size_t>(at));
    const std::size_t n = std::min(rest.size(), bytes.size());
    same = static_cast<std::size_t>(
        std::mismatch(bytes.begin(), bytes.begin() + n, rest.begin()).first -
        bytes.begin());
    if (same == bytes.size()) return;
    same_ = false;
    old_ = {};
    try {
      cut(at + same);
    } catch (const Failure& e) {
      fail_again(e, same);
    }
  }
  try {
    file_->write_at(at + same, bytes.substr(same));
  } catch (const Failure& e) {
    size_ = std::max(size_, at + same + e.done);
    fail_again(e, same + e.done);
  }
  size_ = std::max(size_, at + bytes.size());
}

void MapListWriter::cut(std::uint64_t size) {
  if (size_ == size) return;
  file_->cut(size);
  size_ = size;
}

bool MapListWriter::holds_old() {
  if (!same_ || size_ <= position_) return false;
  ahead_ = 0;
  ahead_written_ = 0;
  return true;
}

void MapListWriter::close() {
  try {
    if (size_ > position_) cut(position_);
  } catch (const Failure&) {
    try {
      file_->close();
    } catch (const Failure&) {
    }
    throw;
  }
  file_->close();
}

}  // namespace mapscan
