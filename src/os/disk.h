// The one door to the operating system's file system. The walk and the scan
// reach it only through WorkingDirectory; tests put a double in its place to
// fail any operation with any error number. Every operation throws Failure with
// an already-mapped error number.
#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace mapscan {

enum class EntryKind : std::uint8_t { directory, file };

// The entries of one directory, compactly: every name (with its 8.3
// alias, where the volume keeps one; patterns match it too) back to back in
// one block, and a small record for each, so that a directory of 100,000
// names costs a few bytes a name. Only directories and regular files (a
// link to a regular file counts as one) are ever listed.
class DirEntries {
 public:
  struct Entry {
    std::uint32_t at;          // the name's first byte in the block
    std::uint16_t size;        // the name's bytes
    std::uint16_t alias_size;  // the alias's, right after the name; 0: none
    EntryKind kind;
    bool hidden;
    bool system;
  };

  void add(std::string_view name, EntryKind kind, bool hidden, bool system,
           std::string_view alias = {}) {
    entries_.push_back({static_cast<std::uint32_t>(block_.size()),
                        static_cast<std::uint16_t>(name.size()),
                        static_cast<std::uint16_t>(alias.size()), kind, hidden,
                        system});
    block_.append(name).append(alias);
  }
  std::size_t size() const { return entries_.size(); }
  const Entry& operator[](std::size_t i) const { return entries_[i]; }
  std::string_view name(const Entry& e) const {
    return {block_.data() + e.at, e.size};
  }
  std::string_view alias(const Entry& e) const {
    return {block_.data() + e.at + e.size, e.alias_size};
  }
  // Puts the entries in the order `before` gives their names.
  template <class Before>
  void sort(Before before) {
    std::sort(entries_.begin(), entries_.end(),
              [&](const Entry& a, const Entry& b) {
                return before(name(a), name(b));
              });
  }
  // Gives back the spare room once the entries are complete; the bytes
  // they then hold.
  std::size_t shrink_to_fit() {
    block_.shrink_to_fit();
    entries_.shrink_to_fit();
    return block_.capacity() + entries_.capacity() * sizeof(Entry);
  }

 private:
  std::string block_;
  std::vector<Entry> entries_;
};

// Changes whenever the directory's entries may have changed.
struct DirStamp {
  std::uint64_t device = 0, inode = 0, links = 0, size = 0;
  std::int64_t modified_ns = 0, changed_ns = 0;
  bool operator==(const DirStamp&) const = default;
};

using Handle = int;

// What a file is now: it changes when the file is replaced, written or cut
// (as far as the file system's clock tells).
struct FileIdentity {
  std::uint64_t device = 0, inode = 0, size = 0;
  std::int64_t modified_ns = 0, changed_ns = 0;
  // Far less of it is stored than its size: it has holes.
  bool sparse = false;
  bool operator==(const FileIdentity&) const = default;
};

// Where a file's bytes from some offset on are stored: its next data at or
// after that offset, and where that data ends. What lies before `data` is a
// hole, which reads as zero bytes.
struct Extent {
  std::uint64_t data = 0;
  std::uint64_t end = UINT64_MAX;
};

// A directory held for other threads, which read ahead of the walk: it
// stays the directory it was when the walk moves on, or it is moved or
// removed. Every call may be made from several threads at once. Names are
// plain names in this directory; failures throw Failure (reads ReadFailure)
// as the Disk's do.
class SharedDirectory {
 public:
  virtual ~SharedDirectory() = default;
  // As Disk::list, of this directory.
  virtual DirEntries list() = 0;
  // A subdirectory; never through a link.
  virtual std::shared_ptr<SharedDirectory> open_directory(
      std::string_view name) = 0;
  // The file `name` is now (following a link to it).
  virtual FileIdentity identify(std::string_view name) = 0;
  // As Disk::open_read, Disk::read and Disk::close.
  virtual Handle open_read(std::string_view name) = 0;
  virtual std::size_t read(Handle h, std::span<char> into) = 0;
  virtual FileIdentity identify(Handle h) = 0;
  virtual void close(Handle h) = 0;
};

enum class WriteMode : std::uint8_t { output, append };

class Disk {
 public:
  virtual ~Disk() = default;

  // The path of the current directory in the platform's own form.
  virtual std::string current_directory() = 0;
  // One name relative to the current directory, or "..". Never follows a
  // link. Fails with err::path_not_found when there is no such directory.
  virtual void change_directory(std::string_view name) = 0;
  virtual char separator() const = 0;

  // Entries of the current directory, in no particular order.
  virtual DirEntries list() = 0;
  virtual DirStamp stamp() = 0;

  // A regular file for reading; never creates one.
  virtual Handle open_read(std::string_view name) = 0;
  // A regular file for writing, created when missing; never through a link.
  // Output empties it; append positions at its end. Returns the position.
  virtual Handle open_write(std::string_view name, WriteMode mode,
                            std::uint64_t& position) = 0;
  // Fills `into` unless the file ends first; returns the bytes read. A
  // failure throws ReadFailure, which says how many bytes arrived first.
  virtual std::size_t read(Handle h, std::span<char> into) = 0;
  // Writes all bytes; a short write fails with err::disk_full after `written`
  // bytes.
  virtual void write(Handle h, std::string_view bytes,
                     std::size_t& written) = 0;
  // Cuts the file to `position`; a file of that length is left alone.
  virtual void cut(Handle h, std::uint64_t position) = 0;
  // Where the data of a file open for reading lies from `from`, its
  // position, on, as far as the file system reports holes ({from, no end}
  // where it does not); its position stays. And its position moved on by
  // `bytes` without reading them.
  virtual Extent extent(Handle h, std::uint64_t from) {
    (void)h;
    return {from, UINT64_MAX};
  }
  virtual void skip(Handle h, std::uint64_t bytes) = 0;
  virtual void close(Handle h) = 0;

  // What an open file is now.
  virtual FileIdentity identify(Handle h) = 0;
  // What a name of the current directory is, examined without opening it,
  // when it is a regular file there (not a link); none when it is not, or
  // when the disk cannot tell without opening it.
  virtual std::optional<FileIdentity> examine(std::string_view name) {
    (void)name;
    return std::nullopt;
  }
  // The current directory for other threads; none where the disk cannot
  // give one (then nothing is read ahead).
  virtual std::shared_ptr<SharedDirectory> share_current_directory() {
    return nullptr;
  }
};

}  // namespace mapscan
