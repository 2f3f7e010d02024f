// ResultCache: what the search of each archive gave, kept per user between
// runs, so that a second run reads only the archives that changed. An
// archive is found by its identity (device, inode, size, modification and
// change time to the nanosecond; the scan takes it from the archive it
// opened, so only a regular file the open accepts is ever looked up), and
// by nothing else: a directory renamed, a run from a subdirectory, a map
// list removed find the same records.
//
// Why an unchanged identity means unchanged bytes: every write and every
// cut of a file moves its change time, and so do a chmod, a rename over it
// and a change of its links; the owner can set the modification time back
// (utimensat), but that too moves the change time to now, and the change
// time itself can be set only by moving the system's clock. A file removed
// and made again under the same name, even with the same inode and times
// put back, has a change time of its making. Rules close the gaps left:
// - Racily clean (as git's index calls it): a file whose times lie within
//   the file system's timestamp granularity of the moment the run began
//   could change again within the same tick unseen, so its search is not
//   kept. The run's start is before any of its reads.
// - Mapped writes: a write through a shared mapping moves the times only
//   when it faults, on a page the kernel has write-protected, which it is
//   while clean; a page once dirty takes further writes unseen until it is
//   written back. So a search is kept only when no page of the archive was
//   dirty before its first read (ArchiveFile::settled, asked right after
//   the open that is searched, by the scan or by the worker that searched
//   it ahead, and carried with its log; every write after that faults),
//   or when its times lie further before the run's start than a dirty
//   page may stay unwritten (FileSystemKind::written_back_ns): the page
//   dirtied with those times was written back and protected before the
//   run, and any write since faulted and moved them. A worker's answer
//   holds as the scan's does: the identity its search is kept under is
//   the one the worker took at that open (the scan takes the log only
//   while the name still shows it), and the ranges of a split archive are
//   read on that open's descriptor, after the answer. A write before the
//   answer either found the page dirty (not settled) or moved the times
//   past that identity; one after it faulted and moved them too.
// - Only on file systems whose identities hold (CacheFiles::kind): nothing
//   on FAT, exFAT, tmpfs, overlays or the like. A device number is given
//   out again (loop devices, anonymous devices), so every record is keyed
//   by the file system's own identity too (FileSystemKind::volume).
// - The key of the file names the build (its identity, given by the
//   caller), so no two builds share records, whatever their version.
// A search that met any failure, or was cut short, is not kept either: only
// whole records are (ArchiveRecord::whole).
//
// What no identity can tell: an archive the disk no longer reads (the
// cache gives what it read before), and an archive changed in place just
// before a power cut whose data reached the disk but whose times did not.
//
// The file (`archives` in the cache directory; its layout in
// cache_file_format.h): the records, then the key, an index sorted by
// identity, and a trailer with checksums; written beside and renamed over
// the old one at save, so it is always whole or not there.
// Everything read from it is bad input: the trailer, the key and the index
// are checked as they are read, and a record when it is used (its checksum,
// then ArchiveRecord::decode against the archive's size); whatever fails
// is as if not there. It never holds more than `most_bytes`; records of
// archives not seen for `kept_for_days` are dropped, the least recently
// seen first when room runs out; what this run found again is kept before
// anything new, so a tree of more archives than it holds keeps the same
// ones from run to run (and a run that changes nothing writes nothing).
// Read on demand: only the index is held (at most `most_archives` of 20
// bytes; the identities are in the records), and one record at a time. The
// new records are held until the save while they are under 256 KB, beyond
// that in the file being written.
//
// Order of calls: the constructor, then any of knows, find, may_keep,
// keep, and save once at the end. The index is read at the first of them
// that needs it (a run that meets no archive never reads it, and its save
// writes nothing).
// Threads: knows() may be called from any thread at any time, as the index
// it reads is read once and does not change then, and so may
// wants_settled(); everything else from the scan's thread only.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include "cache/archive_record.h"
#include "cache/cache_file_format.h"
#include "os/cache_files.h"
#include "os/directory.h"

namespace mapscan {

class ResultCache {
 public:
  static constexpr std::uint64_t most_bytes = std::uint64_t{16} << 20;
  static constexpr std::size_t most_archives = 32768;
  static constexpr std::int64_t kept_for_days = 30;
  static constexpr std::size_t most_key = 4096;
  static constexpr std::string_view file_name = "archives";

  // `key`: what a search gives besides the archive's bytes (the build's
  // identity and the search keys); a file made for another key is not used.
  ResultCache(CacheFiles& files, std::string key);
  ~ResultCache();
  ResultCache(const ResultCache&) = delete;
  ResultCache& operator=(const ResultCache&) = delete;

  // Whether the cache may hold the archive that is `id` (on any file system).
  bool knows(const FileIdentity& id) const;
  // Every identity its index holds, read from its records, in order.
  std::vector<FileIdentity> identities();
  // The record of the archive that is `id`, when the cache holds a sound
  // one and may be trusted on its file system. `where()` gives the
  // archive's path, asked for a device not met before.
  std::optional<ArchiveRecord> find(const FileIdentity& id,
                                    const std::function<std::string()>& where);
  // Whether the search of the archive that is `id` may be kept; `settled()`
  // (asked only when its times are within the write-back time): no page of
  // it was dirty before the search's first read.
  bool may_keep(const FileIdentity& id,
                const std::function<std::string()>& where,
                const std::function<bool()>& settled);
  // Whether a search of the archive that is `id` could be kept only when
  // settled: its times lie within the longest write-back time of the file
  // systems met so far, or none was met yet. Any thread: a worker asks it
  // at its open, since settled() may cost a write-back (where the system
  // does not tell, see ArchiveFile). A wrong answer never keeps a search
  // it should not: a search not asked is not settled.
  bool wants_settled(const FileIdentity& id) const;
  // The whole search of that archive.
  void keep(const FileIdentity& id, const ArchiveRecord& record);
  // Writes what changed. Never fails: a cache that cannot be written is
  // left as it was.
  void save();

 private:
  using Indexed = CacheIndexEntry;
  enum class Use : std::uint8_t { unused, seen, bad };

  // The index, read once, by whichever thread asks first.
  void loaded() const;
  void read_index();
  void load();
  // What the file system of `id` is, when its identities hold there.
  const FileSystemKind* trusted(const FileIdentity& id,
                                const std::function<std::string()>& where);
  // The entry of the archive that is `id` on `volume`, its record read into
  // buffer_; none when the index holds none sound.
  std::optional<std::size_t> entry_of(const FileIdentity& id,
                                      std::uint64_t volume);
  void mark_seen(std::size_t at);
  bool start_writing();
  void spill();
  void give_up_writing();
  void write_out();

  CacheFiles& files_;
  const std::string key_;
  const std::int64_t started_ns_;
  const std::uint32_t today_;
  // The file as read: its index (sorted, not changed once read), and per
  // entry what this run made of it.
  mutable std::once_flag loaded_;
  std::unique_ptr<CacheReadFile> file_;
  std::vector<Indexed> index_;
  std::vector<Use> use_;
  bool aged_ = false;  // some entry is due to be dropped
  // Entries found again this run, and their records' bytes.
  std::size_t seen_ = 0;
  std::uint64_t seen_bytes_ = 0;
  // Per device, what the file system says of its files' identities.
  std::unordered_map<std::uint64_t, FileSystemKind> kinds_;
  // The longest written_back_ns among them that are stable (-1: none yet),
  // for wants_settled on any thread.
  std::atomic<std::int64_t> longest_back_{-1};
  // The new records so far (new_bytes_ of them), held (pending_) until
  // there are more than most_pending, then in the file being written (out_).
  static constexpr std::size_t most_pending = std::size_t{256} << 10;
  std::unique_ptr<CacheWriteFile> out_;
  std::string pending_;
  std::uint64_t new_bytes_ = 0;
  std::vector<Indexed> new_;
  bool broken_ = false;  // writing failed: nothing more is kept
  std::string buffer_;
};

}  // namespace mapscan
