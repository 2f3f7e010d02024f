// ReadTape: a search's reads in order, as the log a worker fills and the
// cache's record keep them: ReadRuns (search_core.h), identical reads
// without entries one run, and the entries of all of them coded beside the
// runs as the cache stores them, each value its length and its bytes.
// TapeCursor gives them back one read at a time, each the SearchedRead the
// core gave.
//
// Invariants: the entries coded are exactly those the runs count, in their
// order; a run with entries is one read. A failure may be held in memory
// (a worker logs the read that failed), but encode() keeps only what a
// search that met none has (each read's bytes, end and work).
//
// Not thread-safe: the log locks around its tape. Order of calls: add()
// any time; a cursor reads a tape from its start. A tape added to while it
// is read has drop_replayed() called after each read the cursor takes, so
// that it forgets what that one cursor passed and a run the cursor took in
// full is never lengthened behind it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "search/search_core.h"

namespace mapscan {

class TapeCursor;

class ReadTape {
 public:
  // The next read. Throws std::bad_alloc having added nothing.
  void add(const SearchedRead& read);
  // Every read of `from`, in order. Throws std::bad_alloc having added
  // none of them.
  void add(const ReadTape& from);
  void clear();

  const std::vector<ReadRun>& runs() const { return runs_; }
  bool empty() const { return runs_.empty(); }
  // What it holds: its runs and its coded entries.
  std::size_t bytes() const {
    return runs_.size() * sizeof(ReadRun) + entry_bytes_.size();
  }
  // Whether `cursor` has given every read.
  bool passed_all(const TapeCursor& cursor) const;
  // What `read` adds to a tape at most.
  static std::size_t bytes_of(const SearchedRead& read);
  // What `cursor` has not yet passed of it.
  std::size_t bytes_after(const TapeCursor& cursor) const;
  // Forgets what `cursor` has passed (at once when that is all, else once
  // it is as much as what is left, so that each byte moves at most once
  // on average); `cursor` goes on where it was.
  void drop_replayed(TapeCursor& cursor);

  // Stored: a count of runs, of entries, each run, then the entries.
  std::string encode() const;
  std::size_t encoded_size() const;
  // The tape `bytes` hold, when they are one: counts, flags and lengths
  // checked, nothing left over; none for anything else. What the reads
  // mean (sizes, ends) is the holder's to check.
  static std::optional<ReadTape> decode(std::string_view bytes);

 private:
  friend class TapeCursor;

  std::vector<ReadRun> runs_;
  std::string entry_bytes_;
  std::uint32_t entry_count_ = 0;
};

// Where a replay of one tape is: it reads that tape only, from its start.
class TapeCursor {
 public:
  // The next read of `tape`, its entries copied into the cursor's own room,
  // valid until the next call; null past the last.
  const SearchedRead* next(const ReadTape& tape);
  // Reads given so far.
  std::size_t reads_given() const { return given_; }

 private:
  friend class ReadTape;

  std::size_t run_ = 0;       // the run next given from
  std::uint32_t taken_ = 0;   // of its times
  std::size_t entry_at_ = 0;  // the coded bytes of the first entry not given
  std::size_t given_ = 0;
  SearchedRead current_;
  std::vector<RawEntry> entries_;  // the last read's
};

}  // namespace mapscan
