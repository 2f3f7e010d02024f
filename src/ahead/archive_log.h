// ArchiveLog: what the search of one archive gave, read by read: written by
// the thread that searches the archive ahead of the scan, read back by the
// scan, which may follow close behind it (each read waits until it is
// logged). Replayed, it gives the scan exactly what its own reads and
// searches would have: every read's SearchedRead (search_core.h), in order.
//
// The writer hands its reads over a few at a time (publish_every, or fewer
// once they hold publish_bytes, a read of more at once, and at its end),
// so that the lock is taken once for several reads; the reader takes the
// lock once per read, for the read and its entries. What the reader has
// taken is dropped (ReadTape::drop_replayed), and the writer waits while
// the log holds more than `capacity` bytes not yet taken, so a log stays
// small whatever the archive's size.
//
// Its state is under a lock it is given, the pool's own: one lock for the
// pool's jobs and their logs. Every call takes that lock itself, so none
// is made with it held. abandon() is the one way to stop a writer.
#pragma once

#include <cstdint>

#include "os/mutex.h"
#include "search/read_tape.h"

namespace mapscan {

class ArchiveLog {
 public:
  static constexpr std::size_t capacity = std::size_t{16} << 10;

  // Under `lock`, which outlives the log.
  explicit ArchiveLog(Mutex& lock) : mutex_(lock) {}
  ArchiveLog(const ArchiveLog&) = delete;
  ArchiveLog& operator=(const ArchiveLog&) = delete;

  // Reads a writer keeps before it hands them over, the last of an archive
  // always handed over at once.
  static constexpr std::size_t publish_every = 16;
  // Reads of many entries are handed over sooner, so that what a writer
  // keeps stays small beside the log.
  static constexpr std::size_t publish_bytes = capacity / 4;

  // The writer: its next read, as the core gave it. Waits while the log is
  // full; false once the log is found abandoned (then nothing more is added
  // and the writer stops).
  bool add(const SearchedRead& read) EXCLUDES(mutex_);
  // No more reads: the archive ended or failed, or the writer gave up
  // (`complete` false: it ran out of files or memory), after which the
  // reader finds no more reads and searches on by itself. Never throws.
  void finish(bool complete) EXCLUDES(mutex_);
  // No one will read the rest: a waiting writer is let go, and the next
  // add gives false. The second form for a holder of the log's lock.
  void abandon() EXCLUDES(mutex_);
  void abandon(const Mutex& held) REQUIRES(held);

  // The writer's open, before its first read: whether no page of the
  // archive was dirty then (ArchiveFile::settled; false where not asked),
  // told with the identity it opened (for a holder of the log's lock). The
  // reader: that answer, once it took the log as that very file's.
  void opened_settled(bool settled, const Mutex& held) REQUIRES(held);
  bool settled_at_open() EXCLUDES(mutex_);

  // The reader: the next read and its entries, copied once into the
  // reader's own room in one take of the lock, valid until the next call.
  // None (null) once the writer gave up
  // and the reads it logged are taken: the first reads_taken() reads are
  // all the log has.
  const SearchedRead* next_read() EXCLUDES(mutex_);
  std::size_t reads_taken() const { return reads_taken_; }
  // Whether the writer waits for room (tests wait for it).
  bool writer_waits() EXCLUDES(mutex_);

 private:
  // Hands the writer's kept reads over, then `then` when given; false when
  // abandoned. Throws std::bad_alloc, having handed over only whole reads.
  bool publish(MutexLock& lock, const SearchedRead* then = nullptr)
      REQUIRES(mutex_);
  void forget_kept();
  // The reader took some: a waiting writer is let go once there is room.
  void room_made() REQUIRES(mutex_);
  std::size_t bytes() const REQUIRES(mutex_) {
    return tape_.bytes_after(taken_);
  }

  Mutex& mutex_;
  CondVar changed_;
  // The reads handed over, the reader's place on them in taken_ (which
  // holds the last read given, for the reader alone to look at).
  ReadTape tape_ GUARDED_BY(mutex_);
  TapeCursor taken_ GUARDED_BY(mutex_);
  bool finished_ GUARDED_BY(mutex_) = false;
  bool complete_ GUARDED_BY(mutex_) = false;
  bool abandoned_ GUARDED_BY(mutex_) = false;
  bool reader_waiting_ GUARDED_BY(mutex_) = false;
  bool writer_waiting_ GUARDED_BY(mutex_) = false;
  bool settled_ GUARDED_BY(mutex_) = false;

  // The writer's only: reads not yet handed over.
  ReadTape kept_;
  std::size_t kept_reads_ = 0;

  // The reader's only.
  std::size_t reads_taken_ = 0;
};

}  // namespace mapscan
