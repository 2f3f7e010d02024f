#include "scan/archive_search.h"

#include <optional>

#include "primitives/working_directory.h"

namespace mapscan {

namespace {
// A read made elsewhere, given back to the file table so that its position,
// end and failure move as the read's own would; null when there is none.
template <class Take>
const SearchedRead* replay(WorkingDirectory& p, int number, Take take) {
  const SearchedRead* r = nullptr;
  const bool replayed = p.replay_chunk(number, [&] {
    r = take();
    return r ? std::optional(r->outcome) : std::nullopt;
  });
  return replayed ? r : nullptr;
}
}  // namespace

const SearchedRead& ArchiveSearch::read_own() {
  constexpr std::size_t chunk = SearchCore::read_size;
  // Whole chunks in a hole of the archive are not read: they are zeros, in
  // which the search finds nothing, so one step stands for all of them, and
  // a sparse archive takes as long as its data.
  if (core_.settled()) {
    if (const std::uint64_t chunks = directory_.hole_chunks(number_, chunk)) {
      directory_.skip_chunks(number_, chunks, chunk);
      return core_.skip_zeros(chunks * chunk);
    }
  }
  return core_.read([&](std::span<char> into, std::size_t ahead) {
    const std::size_t got = directory_.read_chunk(number_, into, ahead);
    return ReadOutcome{got, directory_.at_end(number_), 0};
  });
}

ReplayedSearch::~ReplayedSearch() {
  if (log_) log_->abandon();
}

const SearchedRead& ReplayedSearch::read() {
  if (log_) {
    if (const SearchedRead* r =
            replay(directory_, number_, [&] { return log_->next_read(); }))
      return *r;
    take_over();
  }
  return read_own();
}

const SearchedRead& CachedSearch::read() {
  static const SearchedRead none;
  // A record never ends before its archive does (see above).
  const SearchedRead* r =
      replay(directory_, number_, [&] { return replay_.next_read(); });
  return r ? *r : none;
}

void ReplayedSearch::take_over() {
  const std::size_t replayed = log_->reads_taken();
  log_->abandon();
  log_.reset();
  core_.reset();
  for (std::size_t i = 0; i < replayed; ++i)
    core_.read([&](std::span<char> into, std::size_t ahead) {
      return ReadOutcome{directory_.reread_chunk(number_, into, ahead), false,
                         0};
    });
}

}  // namespace mapscan
