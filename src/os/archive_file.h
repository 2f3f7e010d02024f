// ArchiveFile: an archive open for reading, closed when it goes. A
// Directory opens it (Directory::open_archive); it is read in order from
// its start, its holes passed over where the system reports them.
//
// Threads: one at a time, the thread that opened it or the one it was
// handed to; the directory it came from may be gone meanwhile. Only
// read_at may be called from several threads at once, beside that one.
#pragma once

#include <cstdint>
#include <span>

namespace mapscan {

// What a file is now: it changes when the file is replaced, written or cut
// (as far as the file system's clock tells). Times are nanoseconds since
// 1970 on every system; 0 where the system keeps no such time.
struct FileIdentity {
  std::uint64_t device = 0, inode = 0, size = 0;
  std::int64_t modified_ns = 0, changed_ns = 0;
  // Far less of it is stored than its size: it has holes. It says how to
  // read the file, not which file it is.
  bool sparse = false;

  // The one answer to "the same file": the same device and inode, whatever
  // its bytes.
  bool same_inode(const FileIdentity& o) const {
    return device == o.device && inode == o.inode;
  }
  // The same file with the same bytes, as far as the identity tells.
  bool unchanged(const FileIdentity& o) const {
    return same_inode(o) && size == o.size && modified_ns == o.modified_ns &&
           changed_ns == o.changed_ns;
  }
};

// Where a file's bytes from some offset on are stored: its next data at or
// after that offset, and where that data ends. What lies before `data` is a
// hole, which reads as zero bytes.
struct Extent {
  std::uint64_t data = 0;
  std::uint64_t end = UINT64_MAX;
};

class ArchiveFile {
 public:
  virtual ~ArchiveFile() = default;
  // Fills `into` unless the file ends first; returns the bytes read. A
  // failure says in `done` how many bytes arrived first.
  virtual std::size_t read(std::span<char> into) = 0;
  // As read, from `offset` on, neither using nor moving the position: the
  // ranges of a large archive read on several threads at once.
  virtual std::size_t read_at(std::uint64_t offset, std::span<char> into) = 0;
  // What the open file is now.
  virtual FileIdentity identify() = 0;
  // Whether no page of it waits to be written back now: then every later
  // write through a mapping faults and moves its times. False where the
  // system does not tell.
  virtual bool settled() { return false; }
  // Whether its bytes are in memory (the page cache), all but a little:
  // then reads at several offsets at once cost no seeks, where a disk
  // would read each apart. False where the system does not tell.
  virtual bool cached() { return false; }
  // Where its data lies from `from`, its position, on ({from, no end} where
  // the system reports no holes); the position stays.
  virtual Extent extent(std::uint64_t from) = 0;
  // The position moved on by `bytes` without reading them.
  virtual void skip(std::uint64_t bytes) = 0;
  // Closed, failed or not: nothing more may be asked of it.
  virtual void close() = 0;
};

}  // namespace mapscan
