// The layout of the cache's file (ResultCache::file_name), apart from what
// the cache keeps in it and when (result_cache.h): the records, each
// beginning with its archive's identity and its file system's (a prefix of
// `prefix_size` bytes), then the key, the index (`entry_size` bytes an
// entry, sorted by the identity's hash) and a trailer of `trailer_size`
// bytes: the magic, the format, the key's size, the count, the key's offset,
// the file's size, the checksum of the key and the index, and its own.
// Every field little-endian (fixed_fields.h).
//
// read_cache_index() takes the file as bad input and gives an index only
// when the trailer, the key and every entry check; the records are checked
// when they are used. write_cache_index() writes what follows the records.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "os/cache_files.h"
#include "os/directory.h"

namespace mapscan {

// An entry of the index, as held and as stored: the hash of the archive's
// identity (its record's prefix settles a hash shared), where its record
// is, the record's checksum, and the day it was last seen.
struct CacheIndexEntry {
  std::uint32_t hash = 0, offset = 0, length = 0, crc = 0, seen_day = 0;
};

struct CacheFileFormat {
  static constexpr std::size_t trailer_size = 64;
  static constexpr std::size_t entry_size = 20;
  // The archive's identity (device, inode, size, modification and change
  // time) and its file system's.
  static constexpr std::size_t prefix_size = 48;

  // What the key, an index of `entries` and the trailer take.
  static constexpr std::uint64_t tail_bytes(std::size_t key_size,
                                            std::size_t entries) {
    return trailer_size + key_size + std::uint64_t{entries} * entry_size;
  }
};

// The identity of any file system: the index is searched by it from any
// thread, before a file system is known.
std::uint32_t identity_hash(const FileIdentity& id);
// The prefix of the record of the archive that is `id` on `volume`.
std::string record_prefix(const FileIdentity& id, std::uint64_t volume);
// The archive's identity in `prefix` (prefix_size bytes).
FileIdentity prefix_identity(std::string_view prefix);

// Reads exactly `into.size()` bytes at `offset`, or fails (err::device_io).
void read_exactly(CacheReadFile& f, std::uint64_t offset, std::string& into);

// The index of `f`, when it is a whole file of at most `most_bytes` made
// for `key`, of at most `most_archives` entries, each within the records
// and sorted; none otherwise. Throws what a read throws, and bad_alloc.
std::optional<std::vector<CacheIndexEntry>> read_cache_index(
    CacheReadFile& f, std::string_view key, std::uint64_t most_bytes,
    std::size_t most_archives);
// After the records `out` holds: the key, `index` sorted by hash (its
// offsets into what `out` holds), and the trailer.
void write_cache_index(CacheWriteFile& out, std::string_view key,
                       std::vector<CacheIndexEntry> index);

}  // namespace mapscan
