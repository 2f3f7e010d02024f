// ArchiveLog: what the search of one archive gave, read by read: written by
// the thread that searches the archive ahead of the scan, read back by the
// scan, which may follow close behind it (each read waits until it is
// logged). Replayed, it gives the scan exactly what its own reads and
// searches would have: every read's bytes, end or failure, whether the
// read had work, and the entries it completed, in order.
//
// What the reader has taken is dropped at once, and the writer waits while
// the log holds more than `capacity` bytes, so a log stays small whatever
// the archive's size.
#pragma once

#include <cstdint>
#include <deque>
#include <optional>
#include <span>

#include "os/mutex.h"
#include "primitives/chunk_reader.h"
#include "scan/entity_scanner.h"

namespace mapscan {

struct LoggedRead {
  ChunkResult chunk;
  bool has_work = false;
  bool operator==(const LoggedRead&) const = default;
};

class ArchiveLog {
 public:
  static constexpr std::size_t capacity = std::size_t{256} << 10;

  // The writer: one read, then the entries its search completed. Waits
  // while the log is full; false once the log is abandoned (then nothing is
  // added and the writer stops).
  bool add(const LoggedRead& read, std::span<const RawEntry> entries);
  // No more reads: the archive ended or failed, or the writer gave up
  // (`complete` false: it ran out of files or memory), after which the
  // reader finds no more reads and searches on by itself.
  void finish(bool complete);
  // No one will read the rest: a waiting writer is let go.
  void abandon();

  // The reader, in the order of the scan's calls for each read: next_read,
  // then has_work, and while that holds entry_ready -> take_entry until
  // entry_ready is false. No read (nullopt) once the writer gave up and the
  // reads it logged are taken: the first reads_taken() reads and their
  // entries are all the log has.
  std::optional<ChunkResult> next_read();
  std::size_t reads_taken() const { return reads_taken_; }
  bool has_work() const { return current_.has_work; }
  bool entry_ready() const { return available_ > 0; }
  RawEntry take_entry();

 private:
  struct Logged {
    LoggedRead read;
    std::uint32_t times;    // identical reads in a row without entries
    std::uint32_t entries;  // entries that came with it
  };
  std::size_t bytes() const REQUIRES(mutex_) {
    return reads_.size() * sizeof(Logged) + entries_.size() * sizeof(RawEntry);
  }

  Mutex mutex_;
  CondVar changed_;
  // reads_ from the first read not yet taken in full (its first
  // times_taken_ taken); entries_ from the first not yet taken.
  std::deque<Logged> reads_ GUARDED_BY(mutex_);
  std::deque<RawEntry> entries_ GUARDED_BY(mutex_);
  std::uint32_t times_taken_ GUARDED_BY(mutex_) = 0;
  bool finished_ GUARDED_BY(mutex_) = false;
  bool complete_ GUARDED_BY(mutex_) = false;
  bool abandoned_ GUARDED_BY(mutex_) = false;
  bool reader_waiting_ GUARDED_BY(mutex_) = false;
  bool writer_waiting_ GUARDED_BY(mutex_) = false;
  // Reads added since the reader was woken.
  std::size_t unannounced_ GUARDED_BY(mutex_) = 0;
  static constexpr std::size_t wake_every = 16;

  // The reader's only.
  LoggedRead current_;  // its last read
  std::size_t reads_taken_ = 0;
  // Of entries_, those that came with reads already taken.
  std::size_t available_ = 0;
};

}  // namespace mapscan
