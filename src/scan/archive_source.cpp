#include "scan/archive_source.h"

#include <new>
#include <utility>

#include "primitives/working_directory.h"

namespace mapscan {

const SearchedRead& OwnReads::read() {
  constexpr std::size_t chunk = SearchCore::read_size;
  // Whole chunks in a hole of the archive are not read: they are zeros, in
  // which the search finds nothing, so one step stands for all of them, and
  // a sparse archive takes as long as its data.
  if (core.settled()) {
    if (const std::uint64_t chunks = directory.hole_chunks(number, chunk)) {
      directory.skip_chunks(number, chunks, chunk);
      return core.skip_zeros(chunks * chunk);
    }
  }
  return core.read([&](std::span<char> into, std::size_t ahead) {
    const std::size_t got = directory.read_chunk(number, into, ahead);
    return ReadOutcome{got, directory.at_end(number), 0};
  });
}

ReplayedSource::~ReplayedSource() {
  if (log_) log_->abandon();
}

const SearchedRead& ReplayedSource::next() {
  if (log_) {
    if (const SearchedRead* r = log_->next_read()) {
      // A read that failed there fails here, naming the archive.
      if (r->outcome.failure)
        own_.directory.fail_reading(own_.number, r->outcome);
      return *r;
    }
    take_over();
  }
  return own_.read();
}

void ReplayedSource::take_over() {
  const std::size_t replayed = log_->reads_taken();
  log_->abandon();
  log_.reset();
  own_.core.reset();
  // The worker read whole chunks only, none passed over as a hole.
  for (std::size_t i = 0; i < replayed; ++i)
    own_.core.read([&](std::span<char> into, std::size_t ahead) {
      return ReadOutcome{own_.directory.read_chunk(own_.number, into, ahead),
                         false, 0};
    });
}

const SearchedRead& CachedSource::next() {
  static const SearchedRead none;
  // A record never ends before its archive does (see above).
  const SearchedRead* r = replay_.next_read();
  return r ? *r : none;
}

RecordedSource::RecordedSource(ArchiveSource& inner, ResultCache& cache,
                               const FileIdentity& searched)
    : inner_(inner), cache_(cache), searched_(searched) {
  try {
    record_.emplace();
  } catch (const std::bad_alloc&) {
  }
}

const SearchedRead& RecordedSource::next() {
  const SearchedRead* r = nullptr;
  try {
    r = &inner_.read();
  } catch (...) {
    record_.reset();  // a search that failed is not kept
    throw;
  }
  record(*r);
  return *r;
}

void RecordedSource::record(const SearchedRead& read) {
  if (!record_) return;
  if (inner_.took_over()) {
    record_.reset();  // of two files, maybe
    return;
  }
  try {
    record_->add(read);
    // One too large to keep is not held on to the archive's end.
    if (record_->encoded_size() > ArchiveRecord::most_bytes) {
      record_.reset();
      return;
    }
    if (read.outcome.end) {
      cache_.keep(searched_, *record_);
      record_.reset();
    }
  } catch (const std::bad_alloc&) {
    record_.reset();
  }
}

const SearchedRead ReadsAhead::none_;

void ReadsAhead::Held::take(const SearchedRead& r) {
  outcome = r.outcome;
  has_work = r.has_work;
  entries.assign(r.entries.begin(), r.entries.end());
}

const SearchedRead& ReadsAhead::next() {
  if (!held_.empty()) {
    std::swap(given_copy_, held_.front());
    held_.pop_front();
    given_view_ = given_copy_.view();
    given_ = &given_view_;
  } else if (uncopied_) {
    given_ = std::exchange(uncopied_, nullptr);
  } else if (failed_) {
    std::rethrow_exception(std::exchange(failed_, nullptr));
  } else {
    given_ = &inner_.read();
  }
  return *given_;
}

const SearchedRead* ReadsAhead::peek(std::size_t k) {
  try {
    if (given_ != &given_view_ && given_ != &none_) {
      // inner's next read overwrites what it gave last.
      given_copy_.take(*given_);
      given_view_ = given_copy_.view();
      given_ = &given_view_;
    }
    while (held_.size() <= k) {
      const bool ended =
          held_.empty() ? given_->outcome.end : held_.back().outcome.end;
      if (ended || failed_ || uncopied_) return nullptr;
      held_.emplace_back();
      const SearchedRead* r = nullptr;
      try {
        r = &inner_.read();
      } catch (...) {
        held_.pop_back();
        failed_ = std::current_exception();
        return nullptr;
      }
      try {
        held_.back().take(*r);
      } catch (const std::bad_alloc&) {
        held_.pop_back();
        uncopied_ = r;
        return nullptr;
      }
    }
  } catch (const std::bad_alloc&) {
    return nullptr;  // nothing read: the reads come as they come
  }
  peeked_ = held_[k].view();
  return &peeked_;
}

}  // namespace mapscan
