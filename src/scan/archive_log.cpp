#include "scan/archive_log.h"

#include "os/failure.h"

namespace mapscan {

void ArchiveLog::add(const LoggedRead& read,
                     std::span<const RawEntry> entries) {
  bool wake = false;
  {
    std::lock_guard lock(mutex_);
    // Most reads of a large archive find nothing: one record serves a run.
    auto entries_before = [&](std::size_t i) {
      return i > 0 ? reads_[i - 1].entries_end : std::size_t{0};
    };
    if (entries.empty() && !reads_.empty() && reads_.back().read == read &&
        entries_before(reads_.size() - 1) == entries_.size()) {
      ++reads_.back().times;
    } else {
      entries_.insert(entries_.end(), entries.begin(), entries.end());
      reads_.push_back({read, 1, entries_.size()});
    }
    // A waiting reader is woken for entries, and otherwise only every few
    // reads: waking it costs more than reading them.
    ++unannounced_;
    wake = reader_waiting_ && (!entries.empty() || unannounced_ >= wake_every);
    if (wake) unannounced_ = 0;
  }
  if (wake) changed_.notify_all();
}

void ArchiveLog::finish(bool complete) {
  {
    std::lock_guard lock(mutex_);
    finished_ = true;
    complete_ = complete;
  }
  changed_.notify_all();
}

ChunkResult ArchiveLog::next_read() {
  std::unique_lock lock(mutex_);
  // The reader stays on the newest record once it has taken all its reads:
  // the writer may still add to its run.
  for (;;) {
    if (read_next_ < reads_.size()) {
      if (times_taken_ < reads_[read_next_].times) break;
      if (read_next_ + 1 < reads_.size()) {
        ++read_next_;
        times_taken_ = 0;
        continue;
      }
    }
    // A scan never reads past an end or a failure, so only a writer that
    // gave up leaves the reader here.
    if (finished_) fail(err::out_of_memory);
    reader_waiting_ = true;
    changed_.wait(lock);
    reader_waiting_ = false;
  }
  const Logged& l = reads_[read_next_];
  const std::size_t first =
      read_next_ > 0 ? reads_[read_next_ - 1].entries_end : 0;
  current_ = l.read;
  // Entries come with the first read of a run only (the others have none).
  entry_next_ = times_taken_ == 0 ? first : l.entries_end;
  entry_end_ = l.entries_end;
  ++times_taken_;
  return current_.chunk;
}

RawEntry ArchiveLog::take_entry() {
  std::lock_guard lock(mutex_);
  return entries_[entry_next_++];
}

}  // namespace mapscan
