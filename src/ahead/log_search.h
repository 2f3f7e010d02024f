// LogSearch: the search of one open archive into an ArchiveLog, read by
// read, through the scan's own search core (search_core.h), so that the
// log holds what the scan's reads and searches would give. It is
// synchronous and knows no threads: a worker calls it for each archive it
// searches, a test calls it on its own thread.
//
// One per thread: it keeps the core from archive to archive, so that a
// search allocates only what the log keeps.
#pragma once

#include "ahead/archive_log.h"
#include "os/archive_file.h"
#include "search/search_core.h"
#include "search/search_keys.h"

namespace mapscan {

class LogSearch {
 public:
  enum class End : std::uint8_t {
    logged,     // to the archive's end or its failed read
    stopped,    // the log was abandoned: no one reads it
    no_files,   // a read failed for want of files: the scan reads on
    no_memory,  // as no_files, and this thread has no memory to go on
  };
  // `keys` outlives the search.
  explicit LogSearch(const SearchKeys& keys) : core_(keys) {}

  // Searches `file` from its start into `log`, and finishes the log
  // (complete only when logged). Never throws.
  End search(ArchiveFile& file, ArchiveLog& log) noexcept;

 private:
  End search_reads(ArchiveFile& file, ArchiveLog& log);

  SearchCore core_;
};

}  // namespace mapscan
