#include "ahead/archive_log.h"

#include <new>

namespace mapscan {

bool ArchiveLog::add(const SearchedRead& read) {
  // A read of many entries goes over as it is, after those kept: copied
  // into kept_ first, it would be held twice.
  if (ReadTape::bytes_of(read) >= publish_bytes) {
    MutexLock lock(mutex_);
    return publish(lock, &read);
  }
  kept_.add(read);
  const bool last = read.outcome.end || read.outcome.failure;
  if (++kept_reads_ < publish_every && kept_.bytes() < publish_bytes && !last)
    return true;
  MutexLock lock(mutex_);
  return publish(lock);
}

bool ArchiveLog::publish(MutexLock& lock, const SearchedRead* then) {
  while (bytes() > capacity && !abandoned_) {
    writer_waiting_ = true;
    changed_.wait(lock);
    writer_waiting_ = false;
  }
  const bool kept = !abandoned_;
  try {
    // All of them or, where memory runs out, none (of `then`, when the
    // kept ones went over, none).
    if (kept) tape_.add(kept_);
    if (kept && then) tape_.add(*then);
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

void ArchiveLog::opened_settled(bool settled, const Mutex& held) {
  mutex_.same_as(held);
  settled_ = settled;
}

bool ArchiveLog::settled_at_open() {
  MutexLock lock(mutex_);
  return settled_;
}

void ArchiveLog::room_made() {
  // The writer waits for room until half the log is free (or it is empty):
  // woken for each read taken, it would only wait again.
  if (writer_waiting_ && (bytes() <= capacity / 2 || tape_.passed_all(taken_)))
    changed_.notify_all();
}

const SearchedRead* ArchiveLog::next_read() {
  MutexLock lock(mutex_);
  while (tape_.passed_all(taken_)) {
    // A scan never reads past an end or a failure, so only a writer that
    // gave up leaves the reader here.
    if (finished_) return nullptr;
    room_made();
    reader_waiting_ = true;
    changed_.wait(lock);
    reader_waiting_ = false;
  }
  const SearchedRead* read = taken_.next(tape_);
  // Every time, so that a run the writer adds to is never one taken in
  // full (ReadTape::add would lengthen it behind the reader).
  tape_.drop_replayed(taken_);
  room_made();
  ++reads_taken_;
  return read;
}

}  // namespace mapscan
