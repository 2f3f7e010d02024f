#include "ahead/log_search.h"

#include <new>

#include "os/failure.h"
#include "primitives/chunk_reader.h"

namespace mapscan {

LogSearch::End LogSearch::search(ArchiveFile& file, ArchiveLog& log) noexcept {
  End end = End::no_memory;
  try {
    end = search_reads(file, log);
  } catch (const std::bad_alloc&) {
  }
  log.finish(end == End::logged);
  return end;
}

LogSearch::End LogSearch::search_reads(ArchiveFile& file, ArchiveLog& log) {
  core_.reset();
  ChunkReader reader;
  for (;;) {
    // A failed read is logged as it failed, and the replay fails there; a
    // read that gave nothing counts as the end to the search, and what that
    // completes is never replayed.
    const SearchedRead& r =
        core_.read([&](std::span<char> chunk, std::size_t ahead) {
          return reader.try_next(
              chunk, ahead, [&](std::span<char> in) { return file.read(in); });
        });
    // For want of files or memory the archive has not failed: the scan
    // reads on by itself from there.
    if (r.outcome.failure == err::too_many_files) return End::no_files;
    if (r.outcome.failure == err::out_of_memory) return End::no_memory;
    if (!log.add(r)) return End::stopped;
    if (r.outcome.failure || r.outcome.end) return End::logged;
  }
}

}  // namespace mapscan
