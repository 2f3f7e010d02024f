// SearchCore: the search of one archive, step by step, as every way of
// reading an archive makes it: the scan's own (DirectoryScan through
// ArchiveSource), a worker's into a log (LogSearch), the scan's takeover of
// a worker's search, the tests and the benchmarks. Each step gives a
// SearchedRead: what the read gave, whether it had work, and the entries
// it completed; a log (ArchiveLog) or a record (ArchiveRecord) keeps those
// as ReadRuns and gives them back as the same SearchedRead.
//
// The order of calls, written here once: reset() for each archive, then
// for every read either read(), or, where settled(), skip_zeros() for whole
// reads of zeros passed over. A step's SearchedRead, and the entries it
// points to, are valid until the next call.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>

#include "os/read_outcome.h"
#include "search/entity_scanner.h"
#include "search/search_keys.h"

namespace mapscan {

struct SearchedRead {
  ReadOutcome outcome;
  // False when nothing of the read could give or complete an entry (then
  // it has none).
  bool has_work = false;
  std::span<const RawEntry> entries;
};

// Reads as a log or a record keeps them: identical reads in a row without
// entries are one run (most reads of a large archive find nothing), a read
// with entries a run of its own, its entries kept beside the runs in order.
struct ReadRun {
  ReadOutcome outcome;
  bool has_work = false;
  std::uint32_t times = 1;    // identical reads in a row
  std::uint32_t entries = 0;  // entries that came with it (times is then 1)

  static ReadRun of(const SearchedRead& read) {
    return {read.outcome, read.has_work, 1,
            static_cast<std::uint32_t>(read.entries.size())};
  }
  // `run` after the runs in `runs`: one more of the last, or a new one.
  template <class Runs>
  static void append(Runs& runs, const ReadRun& run) {
    if (!runs.empty() && runs.back().repeated_by(run))
      runs.back().times += run.times;
    else
      runs.push_back(run);
  }
  // One read of it, with `entries`.
  SearchedRead read(std::span<const RawEntry> with) const {
    return {outcome, has_work, with};
  }

 private:
  bool repeated_by(const ReadRun& o) const {
    return entries == 0 && o.entries == 0 && outcome == o.outcome &&
           has_work == o.has_work;
  }
};

class SearchCore {
 public:
  static constexpr std::size_t read_size = EntityScanner::read_size;

  // `keys` outlives the core.
  explicit SearchCore(const SearchKeys& keys) : scanner_(keys) {}
  SearchCore(const SearchCore&) = delete;
  SearchCore& operator=(const SearchCore&) = delete;

  // A new archive.
  void reset() {
    scanner_.reset();
    last_ = {};
  }
  // An archive searched from `offset` on (its next read's), what lies
  // before unknown: entries whose title is the one in force there have
  // EntityScanner::unknown_title (see range_search.h).
  void reset_at(std::uint64_t offset) {
    scanner_.reset_at(offset);
    last_ = {};
  }
  EntityScanner::State state() const { return scanner_.state(); }
  // The title in force: the last worldspawn's message.
  const RawValue& title() const { return scanner_.title(); }
  // One read of `want` bytes (no more than read_size; fewer only for tests
  // that split an archive their way), searched to its end. `read(chunk,
  // ahead)` puts the read's bytes into `chunk` and may read up to `ahead`
  // more just beyond it, for the reads that follow (see read_room in
  // entity_scanner.h); it returns its ReadOutcome. Fewer bytes than asked
  // count as the archive's end to the search, whatever the outcome says.
  // When `read` throws, nothing was received.
  template <class Read>
  const SearchedRead& read(Read read, std::size_t want = read_size) {
    last_ = {};
    const std::span<char> room = scanner_.read_room();
    const std::span<char> chunk = room.first(want);
    last_.outcome = read(chunk, room.size() - chunk.size());
    scanner_.received(last_.outcome.got, last_.outcome.got < chunk.size());
    return searched();
  }
  // Whether skip_zeros may stand for the next reads.
  bool settled() const { return scanner_.settled(); }
  // `n` bytes of zeros, whole reads, passed over as if read and searched:
  // nothing is found in them, and an entity open before them stays open.
  const SearchedRead& skip_zeros(std::uint64_t n) {
    last_ = {};
    scanner_.skip_zeros(n);
    last_.outcome = {static_cast<std::size_t>(n), false, 0};
    return searched();
  }

 private:
  const SearchedRead& searched() {
    last_.has_work = scanner_.has_work();
    if (last_.has_work) last_.entries = scanner_.search();
    return last_;
  }

  EntityScanner scanner_;
  // The last step's read; its entries are the scanner's own list.
  SearchedRead last_;
};

}  // namespace mapscan
