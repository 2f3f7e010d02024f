#include "scan/archive_search.h"

#include <optional>

namespace mapscan {

void ArchiveSearch::read_own() {
  auto take = [this](const RawEntry& e) { found(e); };
  // Whole chunks in a hole of the archive are not read: they are zeros, in
  // which the search finds nothing, so one step stands for all of them, and
  // a sparse archive takes as long as its data.
  if (scanner_.settled()) {
    const std::uint64_t chunks =
        p_.hole_chunks(number_, EntityScanner::read_size);
    if (chunks > 0) {
      p_.skip_chunks(number_, chunks, EntityScanner::read_size);
      moved(chunks * EntityScanner::read_size, false);
      scanner_.skip_zeros(chunks * EntityScanner::read_size);
      worked(scanner_.take_entries(take));
      return;
    }
  }
  worked(search_read(
      scanner_,
      [&](std::span<char> chunk, std::size_t ahead) {
        const std::size_t got = p_.read_chunk(number_, chunk, ahead);
        moved(got, p_.at_end(number_));
        return got;
      },
      take));
}

void OwnSearch::read() {
  begin_read();
  read_own();
}

ReplayedSearch::~ReplayedSearch() {
  if (log_) log_->abandon();
}

void ReplayedSearch::read() {
  begin_read();
  if (log_) {
    auto fetch = [&] {
      std::optional<ChunkResult> r = log_->next_read();
      if (r) moved(r->got, r->end);
      return r;
    };
    if (p_.replay_chunk(number_, fetch)) {
      worked(log_->has_work());
      while (log_->entry_ready()) found(log_->take_entry());
      return;
    }
    take_over();
  }
  read_own();
}

void CachedSearch::read() {
  begin_read();
  auto fetch = [&] {
    std::optional<ChunkResult> r = replay_.next_read();
    if (r) moved(r->got, r->end);
    return r;
  };
  // A record never ends before its archive does (see above).
  if (!p_.replay_chunk(number_, fetch)) return;
  worked(replay_.has_work());
  for (const RawEntry& e : replay_.entries()) found(e);
}

void ReplayedSearch::take_over() {
  const std::size_t replayed = log_->reads_taken();
  log_->abandon();
  log_.reset();
  scanner_.reset();
  for (std::size_t i = 0; i < replayed; ++i)
    search_read(
        scanner_,
        [&](std::span<char> chunk, std::size_t ahead) {
          return p_.reread_chunk(number_, chunk, ahead);
        },
        [](const RawEntry&) {});
}

}  // namespace mapscan
