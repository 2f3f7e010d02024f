/*
 * Searches one archive in byte ranges on several threads and puts the results into one log in
 * archive order. A worker calls claim, then search, which buffers its range's reads in the shared
 * table; the writer runs write, which logs range 0 directly and then follows the chain of joined
 * ranges. Both go through go_on, which steps to the next range's start and there either joins that
 * range or takes it over. The table, the reader count and the over flag change under the pool's
 * lock, while the searching and logging run outside it.
 */
#include "ahead/split_search.h"

#include <algorithm>
#include <iterator>
#include <new>

#include "os/failure.h"

namespace mapscan {

namespace {
// A read that failed for want of files or memory is no failure of the
// archive's: the search gives up there, and the scan reads on.
bool for_want(int failure) {
  return failure == err::too_many_files || failure == err::out_of_memory;
}
}  // namespace

// With ranges of 4 reads, an archive of 10 reads gets 10 / 4 + 1 = 3 ranges, starting at reads 0,
// 4 and 8. One of 8 reads also gets 3, the last starting at the archive's end.
SplitSearch::SplitSearch(ArchiveFile& file, std::uint64_t size,
                         std::size_t range_reads, ArchiveLog& log, Mutex& lock,
                         CondVar& changed, const std::atomic<bool>& stop)
    : file_(file),
      range_bytes_(std::uint64_t{range_reads} * read_size),
      count_(ranges_of(size, range_reads)),
      log_(log),
      mutex_(lock),
      changed_(changed),
      stop_(stop),
      ranges_(count_) {}

bool SplitSearch::queued(const Mutex& held) const {
  mutex_.same_as(held);
  if (over_ || stop_) return false;
  for (std::size_t k = next_queued_; k < ranges_.size(); ++k)
    if (ranges_[k].state == State::queued) return true;
  return false;
}

// Ranges that an earlier search took over before anyone claimed them are skipped. A successful
// claim counts a reader, so it must be followed by search, whose let_go takes the count back;
// otherwise write would wait forever.
bool SplitSearch::claim(std::size_t& range, const Mutex& held) {
  mutex_.same_as(held);
  if (over_ || stop_) return false;
  for (; next_queued_ < ranges_.size(); ++next_queued_)
    if (ranges_[next_queued_].state == State::queued) {
      range = next_queued_++;
      ranges_[range].state = State::searching;
      ++readers_;
      return true;
    }
  return false;
}

// The last range has no upper bound, so its search runs until the stream itself reports the end.
std::uint64_t SplitSearch::end_of(std::size_t range) const {
  return range + 1 < count_ ? (range + 1) * range_bytes_ : UINT64_MAX;
}

// Range 0 is the writer's and is not claimed, so only later ranges can be voided by being taken.
bool SplitSearch::void_search(std::size_t me) const {
  return over_ || stop_ || (me > 0 && ranges_[me].state == State::taken);
}

void SplitSearch::let_go() {
  --readers_;
  changed_.notify_all();
}

void SplitSearch::begin(Stream& stream, std::size_t range) {
  stream.reader_ = Stream::Reader{&file_, {}, 0};
  stream.search_.begin(range * range_bytes_, stream.reader_);
}

template <class Sink>
SplitSearch::Outcome SplitSearch::go_on(std::size_t me, Stream& stream,
                                        Sink sink) {
  RangeSearch& s = stream.search_;
  for (;;) {
    const std::uint64_t end = end_of(range_at(s.to()));
    while (!s.ended() && s.to() < end) {
      {
        MutexLock lock(mutex_);
        if (void_search(me)) return {.stopped = true};
      }
      s.search_to(std::min(end, s.to() + step_reads * read_size),
                  stream.reader_);
      std::vector<LoggedRead> reads = s.take_reads();
      const auto want = std::find_if(
          reads.begin(), reads.end(),
          [](const LoggedRead& r) { return for_want(r.outcome.failure); });
      const int gave_up = want == reads.end() ? 0 : want->outcome.failure;
      // The read that lacked files or memory is dropped with those after it, while the ones before
      // it still reach the sink. This is tested before ended(), so giving up does not count as the
      // archive's end.
      reads.erase(want, reads.end());
      if (!sink(std::move(reads))) return {.stopped = true};
      if (gave_up) return {.gave_up = gave_up};
    }
    if (s.ended()) return {.ended = true};
    // At the next range's start: it joins, or this search goes over it.
    const std::size_t next = range_at(s.to());
    MutexLock lock(mutex_);
    // Until the next range has published its seam there is nothing to compare. The wait also ends
    // if this search itself becomes void.
    while (ranges_[next].state == State::searching && !void_search(me))
      changed_.wait(lock);
    if (void_search(me)) return {.stopped = true};
    Range& n = ranges_[next];
    if ((n.state == State::looked || n.state == State::done) &&
        s.joined_by(n.seam))
      return {.joined = next};
    // Marking it taken keeps a queued range from being claimed and makes a running search of it
    // stop at its next check. The loop then works out a new end, one range further on.
    n.state = State::taken;
  }
}

void SplitSearch::search(std::size_t range, Stream& stream) noexcept {
  Outcome outcome;
  // Reads are held back here because those of earlier ranges must enter the log first.
  std::vector<LoggedRead> kept;
  bool looked = false;
  try {
    begin(stream, range);
    {
      MutexLock lock(mutex_);
      if (!void_search(range)) {
        ranges_[range].seam = stream.search_.seam();
        ranges_[range].state = State::looked;
        looked = true;
        changed_.notify_all();
      }
    }
    if (looked)
      outcome = go_on(range, stream, [&](std::vector<LoggedRead>&& reads) {
        kept.insert(kept.end(), std::make_move_iterator(reads.begin()),
                    std::make_move_iterator(reads.end()));
        return true;
      });
  } catch (const std::bad_alloc&) {
    // The whole reads kept stand; the log ends after them.
    outcome = {.gave_up = err::out_of_memory};
  }
  MutexLock lock(mutex_);
  // A void search leaves its range as it is and drops its reads, since another search covers them
  // or no one wants them.
  if (!void_search(range)) {
    Range& r = ranges_[range];
    if (r.state != State::looked) {
      r.state = State::taken;  // no seam to join: the search before goes on
    } else {
      r.state = State::done;
      r.reads = std::move(kept);
      r.title = stream.search_.title();
      r.outcome = outcome;
    }
  }
  let_go();
}

LogSearch::End SplitSearch::write(Stream& stream) noexcept {
  LogSearch::End end = LogSearch::End::no_memory;
  bool complete = false;
  try {
    RawValue title;  // in force where the reads handed over began
    auto hand_over = [&](std::vector<LoggedRead>&& reads) {
      for (LoggedRead& r : reads) {
        // A range searched from its middle may not know the title set before it. If range 0 ends
        // under title T, range 1's untitled entries get T; if range 1 met no title either, T
        // carries on into the range after it.
        for (RawEntry& e : r.entries)
          if (e.title.size == EntityScanner::unknown_title) e.title = title;
        if (!log_.add({r.outcome, r.has_work, r.entries})) return false;
      }
      return true;
    };
    begin(stream, 0);
    Outcome o = go_on(0, stream, hand_over);
    title = stream.search_.title();  // begun at the start: known
    while (!o.ended && !o.gave_up && !o.stopped) {
      Range next;
      {
        MutexLock lock(mutex_);
        Range& r = ranges_[o.joined];
        while (r.state != State::done && !stop_) changed_.wait(lock);
        if (stop_) {
          o = {.stopped = true};
          break;
        }
        // Moved out under the lock, then logged without it, so that other workers are not held up
        // meanwhile.
        next.reads = std::move(r.reads);
        next.title = r.title;
        next.outcome = r.outcome;
      }
      if (!hand_over(std::move(next.reads))) {
        o = {.stopped = true};
        break;
      }
      if (next.title.size != EntityScanner::unknown_title) title = next.title;
      o = next.outcome;
    }
    complete = o.ended;
    end = o.stopped                         ? LogSearch::End::stopped
          : o.gave_up == err::out_of_memory ? LogSearch::End::no_memory
          : o.gave_up                       ? LogSearch::End::no_files
                                            : LogSearch::End::logged;
  } catch (const std::bad_alloc&) {
  }
  log_.finish(complete);
  // The log is finished first, even after a failed allocation. Setting over_ then makes the
  // remaining searches stop, and waiting for readers_ to reach zero lets the caller close the file
  // afterwards.
  MutexLock lock(mutex_);
  over_ = true;
  changed_.notify_all();
  while (readers_ > 0) changed_.wait(lock);
  return end;
}

}  // namespace mapscan
