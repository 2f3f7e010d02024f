// ArchiveSearch: the search of the archive the chunk loop is in, as the loop
// asks for it. C5 makes the next read and searches it; C6 asks whether that
// read had work; C10 to C19 take the entries it completed, one at a time.
// Which search it is, is chosen once, at S5 or S9: the scan's own (it reads
// the archive itself), the replay of a worker's search of that very file,
// which gives the same reads, work and entries, and goes on as the scan's
// own where the worker gave up, or the replay of the record the cache kept
// of that very file, which reads nothing.
//
// The order of the scanner's calls for a read is written once, in
// search_read, which the scan, the workers and the tests all use.
#pragma once

#include <cstddef>
#include <memory>
#include <span>
#include <vector>

#include "primitives/working_directory.h"
#include "scan/archive_log.h"
#include "scan/archive_record.h"
#include "scan/entity_scanner.h"

namespace mapscan {

// One read in the scanner's order: into its room (`want` bytes, with room
// for more beyond, which the read may fill ahead), received, and, where the
// read has work, each entry it completed handed to `take`. `read(chunk,
// ahead)` returns the bytes it put into `chunk`, fewer only at the end;
// when it throws, nothing was received. Whether the read had work.
template <class Read, class Take>
bool search_read(EntityScanner& scanner, Read read, Take take,
                 std::size_t want = EntityScanner::read_size) {
  std::span<char> room = scanner.read_room();
  std::span<char> chunk = room.first(want);
  const std::size_t got = read(chunk, room.size() - chunk.size());
  scanner.received(got, got < chunk.size());
  return scanner.take_entries(take);
}

class ArchiveSearch {
 public:
  virtual ~ArchiveSearch() = default;
  ArchiveSearch(const ArchiveSearch&) = delete;
  ArchiveSearch& operator=(const ArchiveSearch&) = delete;
  // C5: the next read of the archive, searched. A read that fails throws,
  // as the file table's read does.
  virtual void read() = 0;
  bool has_work() const { return has_work_; }
  bool entry_ready() const { return next_ < entries_.size(); }
  RawEntry take_entry() { return entries_[next_++]; }
  // What the last read gave: how far it moved the archive's position and
  // whether it ended it, and every entry it completed (taken or not).
  const ChunkResult& last_read() const { return last_; }
  std::span<const RawEntry> entries() const { return entries_; }

 protected:
  // The archive is file `number` of `p`.
  ArchiveSearch(WorkingDirectory& p, int number, EntityScanner& scanner)
      : p_(p), number_(number), scanner_(scanner) {}
  // Before a read: nothing of the one before is left to take.
  void begin_read() {
    entries_.clear();
    next_ = 0;
    has_work_ = false;
    last_ = {};
  }
  void found(const RawEntry& e) { entries_.push_back(e); }
  void worked(bool work) { has_work_ = work; }
  void moved(std::uint64_t got, bool end) {
    last_ = {static_cast<std::size_t>(got), end, 0};
  }
  // The scan's own read and search of the archive, holes passed over.
  void read_own();

  WorkingDirectory& p_;
  const int number_;
  EntityScanner& scanner_;

 private:
  // The last read's entries, taken up to next_; has_work_ its work.
  std::vector<RawEntry> entries_;
  std::size_t next_ = 0;
  bool has_work_ = false;
  ChunkResult last_;
};

// The scan reads and searches the archive itself.
class OwnSearch final : public ArchiveSearch {
 public:
  OwnSearch(WorkingDirectory& p, int number, EntityScanner& scanner)
      : ArchiveSearch(p, number, scanner) {
    scanner_.reset();
  }
  void read() override;
};

// A worker's search of the archive, replayed read by read. Where the worker
// gave up (it ran out of files or memory), the scan reads the chunks the
// replay gave again, silently, so that its own search stands where the
// worker's stood, and reads on by itself.
class ReplayedSearch final : public ArchiveSearch {
 public:
  ReplayedSearch(WorkingDirectory& p, int number, EntityScanner& scanner,
                 std::shared_ptr<ArchiveLog> log)
      : ArchiveSearch(p, number, scanner), log_(std::move(log)) {}
  // The worker still writing the log stops.
  ~ReplayedSearch() override;
  void read() override;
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
  CachedSearch(WorkingDirectory& p, int number, EntityScanner& scanner,
               ArchiveRecord record)
      : ArchiveSearch(p, number, scanner), replay_(std::move(record)) {}
  void read() override;

 private:
  RecordReplay replay_;
};

}  // namespace mapscan
