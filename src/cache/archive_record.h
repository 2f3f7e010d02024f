// ArchiveRecord: what the whole search of one archive gave, read by read,
// as the chunk loop met it: every read's SearchedRead (search_core.h) on a
// ReadTape; kept by the cache (result_cache.h) and given back in place of
// the search the next time that very file is scanned (CachedSource).
//
// A record is whole: its reads cover the archive from its first byte to the
// read that ended it (every read before the last a whole number of chunks,
// none failed), as a search that met no failure gives. The tape keeps it
// small whatever the archive's size.
//
// Its bytes, when read back, are bad input until decode() has checked all
// of them against the archive's size. One thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "search/read_tape.h"

namespace mapscan {

class ArchiveRecord {
 public:
  // Beyond this the search is not kept: a record is read whole.
  static constexpr std::size_t most_bytes = std::size_t{1} << 20;

  // The search's next read, in order.
  void add(const SearchedRead& read);
  // Whether it ended the archive, covering `size` bytes.
  bool whole(std::uint64_t size) const;

  std::string encode() const { return tape_.encode(); }
  // The record `bytes` hold, when they are one, whole, of an archive of
  // `size` bytes; none for anything else.
  static std::optional<ArchiveRecord> decode(std::string_view bytes,
                                             std::uint64_t size);

  const ReadTape& tape() const { return tape_; }
  std::size_t encoded_size() const { return tape_.encoded_size(); }

 private:
  ReadTape tape_;
};

// A record given back read by read, each as the search gave it.
class RecordReplay {
 public:
  explicit RecordReplay(ArchiveRecord record) : record_(std::move(record)) {}
  // The next read, valid until the next call; null past the last (never
  // asked by a scan, which stops at the end).
  const SearchedRead* next_read() { return cursor_.next(record_.tape()); }

 private:
  ArchiveRecord record_;
  TapeCursor cursor_;
};

}  // namespace mapscan
