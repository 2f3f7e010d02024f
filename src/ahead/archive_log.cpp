#include "ahead/archive_log.h"

#include <new>

namespace mapscan {

bool ArchiveLog::add(const SearchedRead& read) {
  kept_entries_.insert(kept_entries_.end(), read.entries.begin(),
                       read.entries.end());
  ReadRun::append(kept_, ReadRun::of(read));
  const bool last = read.outcome.end || read.outcome.failure;
  if (++kept_reads_ < publish_every && !last) return true;
  MutexLock lock(mutex_);
  return publish(lock);
}

bool ArchiveLog::publish(MutexLock& lock) {
  while (bytes() > capacity && !abandoned_) {
    writer_waiting_ = true;
    changed_.wait(lock);
    writer_waiting_ = false;
  }
  const bool kept = !abandoned_;
  try {
    // Each read after its entries: where memory runs out part way, the
    // reads handed over are whole, and entries beyond them never count.
    std::size_t from = 0;
    for (const ReadRun& l : kept_) {
      if (!kept) break;
      const auto first =
          kept_entries_.begin() + static_cast<std::ptrdiff_t>(from);
      entries_.insert(entries_.end(), first, first + l.entries);
      from += l.entries;
      ReadRun::append(reads_, l);
    }
  } catch (...) {
    forget_kept();
    throw;
  }
  forget_kept();
  if (kept && reader_waiting_) changed_.notify_all();
  return kept;
}

void ArchiveLog::forget_kept() {
  kept_.clear();
  kept_entries_.clear();
  kept_reads_ = 0;
}

void ArchiveLog::finish(bool complete) {
  MutexLock lock(mutex_);
  try {
    publish(lock);
  } catch (const std::bad_alloc&) {
    // What the writer kept is lost: the log ends before it, and the reader
    // reads on by itself from there.
    complete = false;
  }
  finished_ = true;
  complete_ = complete;
  if (reader_waiting_) changed_.notify_all();
}

bool ArchiveLog::writer_waits() {
  MutexLock lock(mutex_);
  return writer_waiting_;
}

void ArchiveLog::abandon() {
  MutexLock lock(mutex_);
  abandon(mutex_);
}

void ArchiveLog::abandon(const Mutex& held) {
  mutex_.same_as(held);
  abandoned_ = true;
  if (writer_waiting_) changed_.notify_all();
}

void ArchiveLog::room_made() {
  // The writer waits for room until half the log is free (or it is empty):
  // woken for each read taken, it would only wait again.
  if (writer_waiting_ && (bytes() <= capacity / 2 || reads_.empty()))
    changed_.notify_all();
}

const SearchedRead* ArchiveLog::next_read() {
  taken_.clear();
  MutexLock lock(mutex_);
  while (reads_.empty()) {
    // A scan never reads past an end or a failure, so only a writer that
    // gave up leaves the reader here.
    if (finished_) return nullptr;
    room_made();
    reader_waiting_ = true;
    changed_.wait(lock);
    reader_waiting_ = false;
  }
  const ReadRun& l = reads_.front();
  // Only a read that comes once has entries: taken_ holds at most a read's
  // worth, and keeps its room from read to read.
  const auto first = entries_.begin();
  const auto last = first + static_cast<std::ptrdiff_t>(l.entries);
  taken_.assign(first, last);
  entries_.erase(first, last);
  current_ = l.read(taken_);
  // Taken in full, it goes (the writer then starts a new run if need be).
  if (++times_taken_ == l.times) {
    reads_.pop_front();
    times_taken_ = 0;
  }
  room_made();
  ++reads_taken_;
  return &current_;
}

}  // namespace mapscan
