// SplitSearch: a large archive searched by several workers at once, in
// ranges (RangeSearch), and stitched as the ranges come into the one log
// the scan replays (ArchiveLog): the same reads, work and entries as its
// search by one worker from its first byte.
//
// The worker that opened the archive is its writer: it searches range 0
// into the log as it goes, then hands the later ranges' reads over in
// order. Other workers claim ranges 1 on and search them, each with a look
// back of one read (range_search.h), all reading the writer's descriptor
// at offsets. A search that reaches the next range's start compares its
// state with that range's look back: where they agree, the range joins,
// and its reads stand; where not (or no one has begun it yet), the search
// goes on over that range itself, whose own search stops. So each read of
// the log is made by exactly one search that began where one search from
// the archive's start would be.
//
// Order: made by the writer once the archive is open; the pool claims
// ranges for other workers (claim, then search); write() runs the writer
// to the log's end and returns once no other worker reads the file.
//
// Threading: every field shared is under the pool's lock (given); waits are
// on the condition given, which every change of a range's state notifies;
// `stop` (the pool's end) is read without it. Nothing thrown leaves a call.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <vector>

#include "ahead/archive_log.h"
#include "ahead/log_search.h"
#include "os/archive_file.h"
#include "os/mutex.h"
#include "primitives/chunk_reader.h"
#include "search/range_search.h"

namespace mapscan {

class SplitSearch {
 public:
  // One worker's search of a range and its reads at offsets: kept by the
  // worker from range to range (a range's search holds a read's block).
  class Stream {
   public:
    explicit Stream(const SearchKeys& keys) : search_(keys) {}

   private:
    friend class SplitSearch;
    // The read RangeSearch asks for: chunks of larger reads at offsets, as
    // ChunkReader hands them out to every search, so that a failure meets
    // the same chunk as in one search's reads.
    struct Reader {
      ArchiveFile* file = nullptr;
      ChunkReader chunks;
      std::uint64_t next = 0;  // where the next read from the file begins
      ReadOutcome operator()(std::uint64_t at, std::span<char> into,
                             std::size_t ahead) {
        if (chunks.idle()) next = at;
        return chunks.try_next(into, ahead, [&](std::span<char> in) {
          const std::size_t got = file->read_at(next, in);
          next += got;
          return got;
        });
      }
    };
    RangeSearch search_;
    Reader reader_;
  };

  // `file` of `size` bytes, read in ranges of `range_reads` reads, into
  // `log`; `file` and `log` outlive it. Throws std::bad_alloc.
  SplitSearch(ArchiveFile& file, std::uint64_t size, std::size_t range_reads,
              ArchiveLog& log, Mutex& lock, CondVar& changed,
              const std::atomic<bool>& stop);

  // The ranges an archive of `size` bytes has (the last to its end).
  static std::size_t ranges_of(std::uint64_t size, std::size_t range_reads) {
    return static_cast<std::size_t>(size / (range_reads * read_size)) + 1;
  }

  // Whether a range waits for a worker; claims the first one (`range`),
  // which the worker then searches. For a holder of the pool's lock.
  bool queued(const Mutex& held) const REQUIRES(held);
  bool claim(std::size_t& range, const Mutex& held) REQUIRES(held);
  // A claimed range searched with `stream`, and on over the next ranges
  // that do not join it.
  void search(std::size_t range, Stream& stream) noexcept EXCLUDES(mutex_);
  // The writer: the log written to its end (or until no one reads it) and
  // finished; returns once no other worker reads the file.
  LogSearch::End write(Stream& stream) noexcept EXCLUDES(mutex_);

 private:
  static constexpr std::size_t read_size = RangeSearch::read_size;
  // Reads searched between two looks at whether to go on.
  static constexpr std::size_t step_reads = 16;

  enum class State : std::uint8_t {
    queued,
    searching,  // its look back not yet made
    looked,     // its seam known; its reads on the way
    done,       // its reads and where they end, for the writer
    taken,      // the search before went over it: its own is void
  };
  // How a search over one or more ranges ended.
  struct Outcome {
    bool ended = false;  // the archive's end or a failed read
    // For want of files or memory (its error number) the log ends there,
    // and the scan reads on.
    int gave_up = 0;
    bool stopped = false;    // no one reads on
    std::size_t joined = 0;  // else: the range that joined it
  };
  struct Range {
    State state = State::queued;
    RangeSearch::Seam seam;  // from looked on
    // From done on: its reads (and those of the ranges it went over),
    // their titles unknown where none was met since its start; the title
    // in force after them, so; how it ended.
    std::vector<LoggedRead> reads;
    RawValue title;
    Outcome outcome;
  };

  // Searches with `stream` from where it is to the next range that joins
  // it (or the end), handing its reads to `sink` as they come (false:
  // no one reads on); `me` is the range it began.
  template <class Sink>
  Outcome go_on(std::size_t me, Stream& stream, Sink sink) EXCLUDES(mutex_);
  // Whether the search that began range `me` is to stop.
  bool void_search(std::size_t me) const REQUIRES(mutex_);
  void begin(Stream& stream, std::size_t range);
  // The range a search at `offset` is in, and where that one ends.
  std::size_t range_at(std::uint64_t offset) const {
    return static_cast<std::size_t>(offset / range_bytes_);
  }
  std::uint64_t end_of(std::size_t range) const;
  // The worker of a claimed range is done with the file.
  void let_go() REQUIRES(mutex_);

  ArchiveFile& file_;
  const std::uint64_t range_bytes_;
  const std::size_t count_;  // ranges
  ArchiveLog& log_;
  Mutex& mutex_;
  CondVar& changed_;
  const std::atomic<bool>& stop_;
  std::vector<Range> ranges_ GUARDED_BY(mutex_);
  std::size_t next_queued_ GUARDED_BY(mutex_) = 1;
  // Workers of claimed ranges that may still read the file.
  unsigned readers_ GUARDED_BY(mutex_) = 0;
  // The writer is done: every other search stops.
  bool over_ GUARDED_BY(mutex_) = false;
};

}  // namespace mapscan
