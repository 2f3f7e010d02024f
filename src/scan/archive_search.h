// ArchiveSearch: the search of the archive the chunk loop is in, as the loop
// asks for it: C5 asks for the next read, searched, and C6 to C19 go by the
// SearchedRead it gives (search_core.h). Which search it is, is chosen
// once, at S5 or S9: the scan's own (it reads the archive itself through
// the search core), the replay of a worker's search of that very file,
// which gives the same reads, work and entries, and goes on as the scan's
// own where the worker gave up, or the replay of the record the cache kept
// of that very file, which reads nothing. Each gives its reads as they come:
// the core's, the log's or the record's, no copy of its own.
#pragma once

#include <memory>

#include "ahead/archive_log.h"
#include "cache/archive_record.h"
#include "search/search_core.h"

namespace mapscan {

class WorkingDirectory;  // primitives/working_directory.h: whose file it reads

class ArchiveSearch {
 public:
  virtual ~ArchiveSearch() = default;
  ArchiveSearch(const ArchiveSearch&) = delete;
  ArchiveSearch& operator=(const ArchiveSearch&) = delete;
  // C5: the next read of the archive, searched; valid until the next call.
  // A read that fails throws, as the file table's read does.
  virtual const SearchedRead& read() = 0;

 protected:
  // The archive is file `number` of `directory`.
  ArchiveSearch(WorkingDirectory& directory, int number, SearchCore& core)
      : directory_(directory), number_(number), core_(core) {}
  // The scan's own read and search of the archive, holes passed over.
  const SearchedRead& read_own();

  WorkingDirectory& directory_;
  const int number_;
  SearchCore& core_;
};

// The scan reads and searches the archive itself.
class OwnSearch final : public ArchiveSearch {
 public:
  OwnSearch(WorkingDirectory& directory, int number, SearchCore& core)
      : ArchiveSearch(directory, number, core) {
    core_.reset();
  }
  const SearchedRead& read() override { return read_own(); }
};

// A worker's search of the archive, replayed read by read. Where the worker
// gave up (it ran out of files or memory), the scan reads the chunks the
// replay gave again, silently, so that its own search stands where the
// worker's stood, and reads on by itself.
class ReplayedSearch final : public ArchiveSearch {
 public:
  ReplayedSearch(WorkingDirectory& directory, int number, SearchCore& core,
                 std::shared_ptr<ArchiveLog> log)
      : ArchiveSearch(directory, number, core), log_(std::move(log)) {}
  // The worker still writing the log stops.
  ~ReplayedSearch() override;
  const SearchedRead& read() override;
  // The scan reads on by itself, from the file it opened by name then,
  // which need not be the one the worker searched.
  bool took_over() const { return !log_; }

 private:
  void take_over();

  std::shared_ptr<ArchiveLog> log_;  // null once the scan took over
};

// The record the cache kept of this very file's search, replayed read by
// read: the archive is open, but nothing of it is read. The record is whole
// (checked when it was read), so the replay ends where the archive does.
class CachedSearch final : public ArchiveSearch {
 public:
  CachedSearch(WorkingDirectory& directory, int number, SearchCore& core,
               ArchiveRecord record)
      : ArchiveSearch(directory, number, core), replay_(std::move(record)) {}
  const SearchedRead& read() override;

 private:
  RecordReplay replay_;
};

}  // namespace mapscan
