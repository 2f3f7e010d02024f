// RangeSearch: a large archive's reads searched in ranges, each range by a
// search of its own (on a thread of its own, where there is one), stitched
// at their seams into what one search from the archive's start finds, read
// by read: every entry once, in the read that gives it, with its title.
//
// A range's search begins one read before its first, with nothing before
// that known: that read is its look back, in which a key, a value or an
// entity that straddles the seam is seen whole. Where its state after the
// look back (the carry, the open entity, the look back for a brace: see
// EntityScanner::State) is the state the search of the range before ended
// in, its reads are the ones one search makes there, but for the title in
// force at the seam, which the stitch puts in. Where it is not (an entity
// still open at the seam that began more than a read before it), the
// search of the range before goes on over that range itself.
//
// Order: begin(), then search_to() (again only for a range taken over);
// stitch() over the ranges in archive order, once each has searched its
// range. A pool that stitches as the ranges come instead takes each one's
// seam() once it began, and asks the range before whether it is
// joined_by() that seam, taking the reads out as they are searched
// (take_reads). A RangeSearch is used by one thread at a time.
#pragma once

#include <cstdint>
#include <span>
#include <type_traits>
#include <utility>
#include <vector>

#include "search/search_core.h"

namespace mapscan {

// A read as its search gave it, kept.
struct LoggedRead {
  ReadOutcome outcome;
  bool has_work = false;
  std::vector<RawEntry> entries;
};

class RangeSearch {
 public:
  static constexpr std::size_t read_size = SearchCore::read_size;

  // `keys` outlives the search.
  explicit RangeSearch(const SearchKeys& keys) : core_(keys) {}

  // A range from `from` (a multiple of read_size) on: at the archive's
  // start, or after its look back. `read(offset, into)` fills `into` from
  // the archive at `offset` and gives its ReadOutcome (fewer bytes at the
  // end); it may throw nothing. A `read(offset, into, ahead)` may read up
  // to `ahead` bytes beyond `into` for the reads that follow, as the
  // core's readers do (search_core.h).
  template <class Read>
  void begin(std::uint64_t from, Read&& read) {
    from_ = to_ = from;
    reads_.clear();
    ended_ = false;
    joinable_ = from > 0;
    if (from == 0) {
      core_.reset();
      return;
    }
    core_.reset_at(from - read_size);
    const SearchedRead& r = read_one(from - read_size, read);
    // A look back that failed or found the end stands for nothing.
    if (r.outcome.failure || r.outcome.got < read_size) joinable_ = false;
    at_from_ = core_.state();
  }
  // Its reads on to `to` (a multiple of read_size), or to the archive's
  // end or a failed read, each logged.
  template <class Read>
  void search_to(std::uint64_t to, Read&& read) {
    while (!ended_ && to_ < to) {
      const SearchedRead& r = read_one(to_, read);
      to_ += read_size;
      reads_.push_back(
          {r.outcome, r.has_work,
           std::vector<RawEntry>(r.entries.begin(), r.entries.end())});
      // A short read that is not the end has a failure after it, as one
      // search reads it.
      ended_ = r.outcome.failure != 0 || r.outcome.end;
    }
  }

  // What a range's look back found, for the range before to compare.
  struct Seam {
    std::uint64_t from = 0;
    bool joinable = false;
    EntityScanner::State at_from;
  };
  Seam seam() const { return {from_, joinable_, at_from_}; }
  // Whether the reads of a range that began with `next` stand for this
  // search's own after its reads so far.
  bool joined_by(const Seam& next) const {
    return next.joinable && to_ == next.from && !ended_ &&
           next.at_from == core_.state();
  }
  // The title in force after its reads: unknown_title where none was met
  // since it began without what lay before.
  const RawValue& title() const { return core_.title(); }
  // Its reads so far, taken out: the next search_to logs from there on.
  std::vector<LoggedRead> take_reads() { return std::exchange(reads_, {}); }

  std::uint64_t from() const { return from_; }
  // Where its reads end: the range asked for, but where it ended first.
  std::uint64_t to() const { return to_; }
  bool ended() const { return ended_; }
  const std::vector<LoggedRead>& reads() const { return reads_; }

  // The reads of ranges that each began where the one before ends (the
  // first at 0), as one search from the archive's start gives them. A
  // range that does not join the one before is searched again by that one,
  // through `read`.
  template <class Read>
  static std::vector<LoggedRead> stitch(std::span<RangeSearch* const> ranges,
                                        Read read);

 private:
  template <class Read>
  const SearchedRead& read_one(std::uint64_t at, Read& read) {
    return core_.read([&](std::span<char> chunk, std::size_t ahead) {
      if constexpr (std::is_invocable_v<Read&, std::uint64_t, std::span<char>,
                                        std::size_t>)
        return read(at, chunk, ahead);
      else
        return read(at, chunk);
    });
  }
  // Whether this range's reads stand for one search's after `before`.
  bool joins(const RangeSearch& before) const {
    return before.joined_by(seam());
  }
  // The log from `first` on, with the title in force at its start put in.
  void take(std::size_t first, const RawValue& title,
            std::vector<LoggedRead>& out) const;

  SearchCore core_;
  std::uint64_t from_ = 0, to_ = 0;
  bool joinable_ = false;
  EntityScanner::State at_from_;  // after the look back
  std::vector<LoggedRead> reads_;
  bool ended_ = false;
};

template <class Read>
std::vector<LoggedRead> RangeSearch::stitch(
    std::span<RangeSearch* const> ranges, Read read) {
  std::vector<LoggedRead> out;
  if (ranges.empty()) return out;
  RangeSearch* holder = ranges[0];  // its state is one search's
  RawValue title;                   // in force where the holder began
  holder->take(0, title, out);
  for (RangeSearch* next : ranges.subspan(1)) {
    if (holder->ended_) break;
    const RawValue& own = holder->core_.title();
    const RawValue at_seam =
        own.size == EntityScanner::unknown_title ? title : own;
    if (next->joins(*holder)) {
      next->take(0, at_seam, out);
      holder = next;
      title = at_seam;
    } else {
      const std::size_t first = holder->reads_.size();
      holder->search_to(next->to_, read);
      holder->take(first, title, out);
    }
  }
  return out;
}

}  // namespace mapscan
