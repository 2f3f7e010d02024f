#include "scan/log_search.h"

#include <new>

#include "os/failure.h"
#include "primitives/chunk_reader.h"
#include "scan/archive_search.h"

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
  scanner_.reset();
  ChunkReader reader;
  for (;;) {
    LoggedRead r;
    found_.clear();
    // A failed read is logged as it failed, and the replay fails there; a
    // read that gave nothing counts as the end to the scanner, and what that
    // completes is never replayed.
    r.has_work = search_read(
        scanner_,
        [&](std::span<char> chunk, std::size_t ahead) {
          r.chunk = reader.try_next(
              chunk, ahead, [&](std::span<char> in) { return file.read(in); });
          return r.chunk.got;
        },
        [&](const RawEntry& e) { found_.push_back(e); });
    // For want of files or memory the archive has not failed: the scan
    // reads on by itself from there.
    if (r.chunk.failure == err::too_many_files) return End::no_files;
    if (r.chunk.failure == err::out_of_memory) return End::no_memory;
    if (!log.add(r, found_)) return End::stopped;
    if (r.chunk.failure || r.chunk.end) return End::logged;
  }
}

}  // namespace mapscan
