// Directory: one directory of the file system and what is done in it by
// name: list it, open a subdirectory, identify a file, open a file to read
// it, read, close. The walk's disk is one (the current directory, wherever
// the walk is: os/disk.h); the others are directories held for the threads
// that search ahead of the walk, which stay the directory they were when
// the walk moves on, or it is moved or removed. Names are plain names in
// the directory; every operation returns its result or throws Failure with
// an already-mapped error number.
//
// Threads: a directory the disk shares (Disk::share_current_directory) may
// be called from several threads at once; the disk itself is the walk's.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string_view>

#include "os/dir_entries.h"

namespace mapscan {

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

class Directory {
 public:
  virtual ~Directory() = default;
  // Its entries, in no particular order. Only directories and regular
  // files (a link to a regular file counts as one) are ever listed.
  virtual DirEntries list() = 0;
  // A subdirectory; never through a link.
  virtual std::shared_ptr<Directory> open_directory(std::string_view name) = 0;
  // The file `name` is now (following a link to it).
  virtual FileIdentity identify(std::string_view name) = 0;
  // A regular file for reading; never creates one.
  virtual Handle open_read(std::string_view name) = 0;
  // Fills `into` unless the file ends first; returns the bytes read. A
  // failure says in `done` how many bytes arrived first.
  virtual std::size_t read(Handle h, std::span<char> into) = 0;
  // What an open file is now.
  virtual FileIdentity identify(Handle h) = 0;
  // Any handle this directory gave.
  virtual void close(Handle h) = 0;
};

}  // namespace mapscan
