// ArchiveLog: what the search of one archive gave, read by read: written by
// the thread that searches the archive ahead of the scan, read back by the
// scan, which may follow close behind it (each read waits until it is
// logged). Replayed, it gives the scan exactly what its own reads and
// searches would have: every read's bytes, end or failure, whether the
// read had work, and the entries it completed, in order.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <span>
#include <vector>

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
  // The writer: one read, then the entries its search completed.
  void add(const LoggedRead& read, std::span<const RawEntry> entries);
  // No more reads: the archive ended or failed, or the writer gave up
  // (`complete` false), after which the reader's next read fails with
  // err::out_of_memory, what the search could not go on without.
  void finish(bool complete);

  // The reader, in the order of the scan's calls for each read: next_read,
  // then has_work, and while that holds entry_ready -> take_entry until
  // entry_ready is false.
  ChunkResult next_read();
  bool has_work() const { return current_.has_work; }
  bool entry_ready() const { return entry_next_ < entry_end_; }
  RawEntry take_entry();

 private:
  struct Logged {
    LoggedRead read;
    std::uint32_t times;      // identical reads in a row without entries
    std::size_t entries_end;  // entries_ up to here came with this read
  };
  mutable std::mutex mutex_;
  std::condition_variable changed_;
  // Written under mutex_; only ever grow.
  std::vector<Logged> reads_;
  std::vector<RawEntry> entries_;
  bool finished_ = false, complete_ = false;
  bool reader_waiting_ = false;
  std::size_t unannounced_ = 0;  // reads added since the reader was woken
  static constexpr std::size_t wake_every = 16;

  // The reader's own: its place in reads_ and entries_.
  std::size_t read_next_ = 0;
  std::uint32_t times_taken_ = 0;
  LoggedRead current_;
  std::size_t entry_next_ = 0, entry_end_ = 0;
};

}  // namespace mapscan
