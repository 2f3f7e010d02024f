#include "cache/archive_record.h"

namespace mapscan {

void ArchiveRecord::add(const SearchedRead& read) {
  // A record keeps what a whole search gives: no failure.
  tape_.add(
      {{read.outcome.got, read.outcome.end}, read.has_work, read.entries});
}

bool ArchiveRecord::whole(std::uint64_t size) const {
  const std::vector<ReadRun>& runs = tape_.runs();
  std::uint64_t covered = 0;
  for (const ReadRun& r : runs) covered += r.outcome.got * r.times;
  return !runs.empty() && runs.back().outcome.end && covered == size;
}

std::optional<ArchiveRecord> ArchiveRecord::decode(std::string_view bytes,
                                                   std::uint64_t size) {
  if (bytes.size() > most_bytes) return std::nullopt;
  std::optional<ReadTape> tape = ReadTape::decode(bytes);
  if (!tape || tape->empty()) return std::nullopt;
  const std::vector<ReadRun>& runs = tape->runs();
  constexpr std::uint64_t chunk = EntityScanner::read_size;
  std::uint64_t covered = 0;
  for (std::size_t k = 0; k < runs.size(); ++k) {
    const ReadRun& x = runs[k];
    const std::uint64_t got = x.outcome.got;
    const bool last = k + 1 == runs.size();
    // Every read but the last whole chunks (a read, or chunks in a hole
    // passed over); the last one short, and ending the archive.
    if (last ? (!x.outcome.end || x.times != 1 || got >= chunk)
             : (x.outcome.end || got == 0 || got % chunk != 0))
      return std::nullopt;
    if (got > size || x.times > size / (got ? got : 1) + 1 ||
        got * x.times > size - covered)
      return std::nullopt;
    covered += got * x.times;
  }
  if (covered != size) return std::nullopt;
  ArchiveRecord r;
  r.tape_ = std::move(*tape);
  return r;
}

}  // namespace mapscan
