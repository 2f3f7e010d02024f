#include "scan/archive_log.h"

namespace mapscan {

bool ArchiveLog::add(const LoggedRead& read,
                     std::span<const RawEntry> entries) {
  bool wake = false;
  {
    MutexLock lock(mutex_);
    while (bytes() > capacity && !abandoned_) {
      writer_waiting_ = true;
      changed_.wait(lock);
      writer_waiting_ = false;
    }
    if (abandoned_) return false;
    // Most reads of a large archive find nothing: one record serves a run.
    if (entries.empty() && !reads_.empty() && reads_.back().read == read &&
        reads_.back().entries == 0) {
      ++reads_.back().times;
    } else {
      entries_.insert(entries_.end(), entries.begin(), entries.end());
      reads_.push_back({read, 1, static_cast<std::uint32_t>(entries.size())});
    }
    // A waiting reader is woken for entries, and otherwise only every few
    // reads: waking it costs more than reading them.
    ++unannounced_;
    wake = reader_waiting_ && (!entries.empty() || unannounced_ >= wake_every);
    if (wake) unannounced_ = 0;
  }
  if (wake) changed_.notify_all();
  return true;
}

void ArchiveLog::finish(bool complete) {
  {
    MutexLock lock(mutex_);
    finished_ = true;
    complete_ = complete;
  }
  changed_.notify_all();
}

void ArchiveLog::abandon() {
  {
    MutexLock lock(mutex_);
    abandoned_ = true;
  }
  changed_.notify_all();
}

std::optional<ChunkResult> ArchiveLog::next_read() {
  MutexLock lock(mutex_);
  while (reads_.empty()) {
    // A scan never reads past an end or a failure, so only a writer that
    // gave up leaves the reader here.
    if (finished_) return std::nullopt;
    reader_waiting_ = true;
    changed_.wait(lock);
    reader_waiting_ = false;
  }
  Logged& l = reads_.front();
  current_ = l.read;
  if (times_taken_++ == 0) available_ += l.entries;
  // Taken in full, it goes (the writer then starts a new run if need be).
  if (times_taken_ == l.times) {
    reads_.pop_front();
    times_taken_ = 0;
  }
  if (writer_waiting_) changed_.notify_all();
  ++reads_taken_;
  return current_.chunk;
}

RawEntry ArchiveLog::take_entry() {
  MutexLock lock(mutex_);
  RawEntry e = entries_.front();
  entries_.pop_front();
  --available_;
  return e;
}

}  // namespace mapscan
