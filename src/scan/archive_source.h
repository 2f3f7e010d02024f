// ArchiveSource: where the chunk loop takes the archive it is in from, as
// the loop asks for it: C5 asks for the next read, searched, and C6 to C19
// go by the SearchedRead it gives (search_core.h); C2 asks whether the
// last read ended the archive. The source is chosen once, at S5 or S9: the
// scan's own search (it reads the archive itself through the search core),
// the replay of a worker's search of that very file, which gives the same
// reads, work and entries, and goes on as the scan's own where the worker
// gave up, or the replay of the record the cache kept of that very file,
// which reads nothing. Recording a search for the cache wraps the source
// chosen (RecordedSource). Each gives its reads as they come: the core's,
// the log's or the record's, no copy of its own.
//
// Order: read() until at_end(); a read that throws is the last asked.
#pragma once

#include <deque>
#include <exception>
#include <memory>
#include <optional>
#include <vector>

#include "ahead/archive_log.h"
#include "cache/archive_record.h"
#include "cache/result_cache.h"
#include "search/search_core.h"

namespace mapscan {

class WorkingDirectory;  // primitives/working_directory.h: whose file it reads

class ArchiveSource {
 public:
  virtual ~ArchiveSource() = default;
  ArchiveSource(const ArchiveSource&) = delete;
  ArchiveSource& operator=(const ArchiveSource&) = delete;
  // C5: the next read of the archive, searched; valid until the next call.
  // A read that fails throws, as the file table's read does.
  const SearchedRead& read() {
    const SearchedRead& r = next();
    end_ = r.outcome.end;
    return r;
  }
  // C2: the last read ended the archive.
  bool at_end() const { return end_; }
  // The reads went on from the file opened by name, which need not be the
  // one the reads before came from.
  virtual bool took_over() const { return false; }

 protected:
  ArchiveSource() = default;
  virtual const SearchedRead& next() = 0;

 private:
  bool end_ = false;
};

// The scan's own reads of the archive, file `number` of `directory`,
// searched by `core`, holes passed over.
struct OwnReads {
  WorkingDirectory& directory;
  int number;
  SearchCore& core;

  const SearchedRead& read();
};

// The scan reads and searches the archive itself.
class OwnSource final : public ArchiveSource {
 public:
  explicit OwnSource(OwnReads own) : own_(own) { own_.core.reset(); }

 private:
  const SearchedRead& next() override { return own_.read(); }

  OwnReads own_;
};

// A worker's search of the archive, replayed read by read. Where the worker
// gave up (it ran out of files or memory), the scan reads the chunks the
// replay gave again, silently, so that its own search stands where the
// worker's stood, and reads on by itself.
class ReplayedSource final : public ArchiveSource {
 public:
  ReplayedSource(OwnReads own, std::shared_ptr<ArchiveLog> log)
      : own_(own), log_(std::move(log)) {}
  // The worker still writing the log stops.
  ~ReplayedSource() override;
  // The scan reads on by itself, from the file it opened by name then,
  // which need not be the one the worker searched.
  bool took_over() const override { return !log_; }

 private:
  const SearchedRead& next() override;
  void take_over();

  OwnReads own_;
  std::shared_ptr<ArchiveLog> log_;  // null once the scan took over
};

// The record the cache kept of this very file's search, replayed read by
// read: the archive is open, but nothing of it is read. The record is whole
// (checked when it was read), so the replay ends where the archive does.
class CachedSource final : public ArchiveSource {
 public:
  explicit CachedSource(ArchiveRecord record) : replay_(std::move(record)) {}

 private:
  const SearchedRead& next() override;

  RecordReplay replay_;
};

// The reads of `inner` as they pass, recorded for `cache` as the search of
// the file `searched`, and kept there once the archive ended, when every
// read of it succeeded from that one file. Nothing of the record may fail
// a read: without memory, nothing is kept.
class RecordedSource final : public ArchiveSource {
 public:
  RecordedSource(ArchiveSource& inner, ResultCache& cache,
                 const FileIdentity& searched);
  bool took_over() const override { return inner_.took_over(); }

 private:
  const SearchedRead& next() override;
  void record(const SearchedRead& read);

  ArchiveSource& inner_;
  ResultCache& cache_;
  FileIdentity searched_;
  std::optional<ArchiveRecord> record_;  // none once given up
};

// The reads of `inner`, with the next ones looked at before they are
// given (peek), so that the map-list lines of several reads go out in one
// write. A read looked at is given later just as it came, and one that
// failed fails when it is given: what the chunk loop meets, read by read,
// is what `inner` gives; only the reads are made earlier.
class ReadsAhead final : public ArchiveSource {
 public:
  explicit ReadsAhead(ArchiveSource& inner) : inner_(inner), given_(&none_) {}
  bool took_over() const override { return inner_.took_over(); }
  // The `k`-th read after the one last given (0: the next), read from
  // `inner` now when it was not yet; null when the archive ends before it
  // or a read before it, or it, failed. The read last given stays valid,
  // as given().
  const SearchedRead* peek(std::size_t k);
  // The read last given (its entries move when a peek copies them).
  const SearchedRead& given() const { return *given_; }

 private:
  struct Held {
    ReadOutcome outcome;
    bool has_work = false;
    std::vector<RawEntry> entries;
    void take(const SearchedRead& r);
    SearchedRead view() const { return {outcome, has_work, entries}; }
  };
  const SearchedRead& next() override;

  ArchiveSource& inner_;
  // Looked at, oldest first, up to the archive's end; then either the
  // failure of the read after them, thrown when that read is given, or
  // that read itself, inner's own, where no memory was left to copy it
  // (inner is not read again before it is given).
  std::deque<Held> held_;
  std::exception_ptr failed_;
  const SearchedRead* uncopied_ = nullptr;
  // The read last given: inner's own (valid until inner's next read) or
  // the copy in given_copy_, once looked past or taken from held_.
  const SearchedRead* given_;
  SearchedRead given_view_;
  Held given_copy_;
  SearchedRead peeked_;  // peek's answer
  static const SearchedRead none_;
};

}  // namespace mapscan
