// EntityScanner: the map entries of one archive, found in its bytes as they
// arrive in fixed-size reads.
//
// Entity text is a run of `{`, lines of "key" "value", `}`. Every nextmap key
// gives one entry, in archive order, wherever the reads split the text: the
// bytes an unfinished key or entity may still need are carried into the next
// read's search, a few KB at most. An entry's title is the message of the
// map's worldspawn entity: the entity holding the nextmap key when it is a
// worldspawn entity (keys in any order), else the last worldspawn entity
// before it; empty when that entity has no message or there is none.
//
// An entity is what lies between a `{` and the next brace, at most
// entity_reach bytes after the `{`.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <new>
#include <span>
#include <string_view>
#include <vector>

#include "search/search_keys.h"

namespace mapscan {

// The up to 40 bytes that follow a key's pattern, not yet cut at a quote.
struct RawValue {
  std::uint8_t size = 0;
  std::array<char, 40> bytes{};
  std::string_view view() const { return {bytes.data(), size}; }
  // The bytes past `size` are zeros.
  bool operator==(const RawValue&) const = default;
};

struct RawEntry {
  RawValue name;
  RawValue title;
};

#ifndef MAPSCAN_ENTITY_REACH
#define MAPSCAN_ENTITY_REACH 4096
#endif

class EntityScanner {
 public:
  static constexpr std::size_t read_size = 32000;
  // Reads that fit in the block the bytes are searched in.
  static constexpr std::size_t block_reads = 8;
  static constexpr std::size_t value_width = 40;
  // Another only in the test's second build of the program, which shows
  // that two builds never share the cache (tests/cache_command_test.cpp).
  static constexpr std::size_t entity_reach = MAPSCAN_ENTITY_REACH;

  explicit EntityScanner(const SearchKeys& keys);

  // A title that stands for the one in force where a search began without
  // what lay before it (reset_at): no value is ever this long.
  static constexpr std::uint8_t unknown_title = 0xff;

  // All of the search's state that its next reads depend on, in archive
  // offsets, but for the title in force: two searches of one archive in the
  // same state at the same offset find the same from there on, the title
  // apart.
  struct State {
    std::uint64_t data_end = 0;  // the end of the bytes received
    std::uint64_t searched = 0;  // markers before this are done
    bool at_end = false;
    bool open = false;  // an entity; the rest of it only where open
    std::uint64_t start = 0;
    bool worldspawn = false;
    bool has_message = false;
    RawValue message;
    std::vector<RawValue> names;
    std::uint64_t end_search = 0;
    bool looked = false;  // the last look back for a brace
    std::uint64_t looked_to = 0;
    bool found = false;
    std::uint64_t brace = 0;
    bool opens = false;
    bool operator==(const State&) const = default;
  };

 private:
  // Its steps are called only by SearchCore (search_core.h), which makes
  // them in their one order.
  friend class SearchCore;

  // A new archive.
  void reset();
  // A search of an archive begun at `offset` (the next read's), nothing
  // before it known: the title in force there is unknown_title.
  void reset_at(std::uint64_t offset);
  State state() const;
  const RawValue& title() const { return title_; }
  // Where the next read goes: at least read_size bytes, and all the room
  // after them to the end of the block, into which a reader may read ahead
  // (the next read_room then begins where that read ended, as long as each
  // read but the last is read_size bytes).
  std::span<char> read_room();
  // The read put n bytes there; at_end when it was the archive's last. The
  // entries of the read before are gone.
  void received(std::size_t n, bool at_end);
  // False when nothing of the last read can give or complete an entry.
  bool has_work();
  // Searches the last read to its end: the entries it completed, in order,
  // valid until the next received, skip_zeros or reset.
  std::span<const RawEntry> search();

  // Whether `skip_zeros` may stand for reads now: every byte searched (but
  // the last two, which alone cannot begin a key), the archive not ended.
  bool settled() const;
  // As reads of `n` zero bytes, received, that are not read: zeros hold no
  // key, no marker and no brace, so nothing is found in them or through
  // them, and an open entity stays as it is. Only where settled(), and
  // with n no less than a read.
  void skip_zeros(std::uint64_t n);

  enum class Key : std::uint8_t { none, nextmap, message, worldspawn };
  struct Entity {
    bool open = false;
    std::uint64_t start = 0;
    bool worldspawn = false;
    bool has_message = false;
    RawValue message;
    std::vector<RawValue> names;
  };

  Key key_at(std::size_t q, std::size_t& key_start) const;
  bool entity_start(std::size_t p, std::uint64_t& start);
  void take_key(std::size_t q);
  void seek_entity_end(std::size_t limit);
  void finish_entity();
  void searched_to_the_end();
  RawValue value_at(std::size_t from) const;

  const SearchKeys keys_;

  struct AlignedDelete {
    void operator()(char* p) const {
      ::operator delete[](p, std::align_val_t{4096});
    }
  };
  // storage_ holds room for the carried tail, then a page-aligned block of
  // block_reads reads at storage_ + read_offset, filled read after read.
  // When less than a read's room is left, the tail (at most carry_max
  // bytes, never more than read_offset) is moved to just before the block,
  // so storage_ <= data_ <= storage_ + read_offset.
  std::unique_ptr<char[], AlignedDelete> storage_;
  char* data_;  // the first byte still searched: the carried tail's start
  // 0 <= scan_ <= size_ <= (storage_ + read_offset - data_) + block size.
  std::size_t size_ = 0;         // bytes from data_: the tail, then the read
  std::size_t scan_ = 0;         // markers before data_ + scan_ are done
  std::uint64_t base_ = 0;       // the archive offset of data_[0]
  bool at_end_ = false;          // the last read was the archive's last
  std::size_t next_marker_ = 0;  // memo for has_work; no_marker when unknown

  Entity entity_;
  std::uint64_t end_search_ = 0;  // archive offset: next byte to test for
                                  // the open entity's end
  RawValue title_;
  // The last look back for a brace, so that the next key's look goes only
  // as far back as that one's key: searched_to (an archive offset) was its
  // key's start, and `brace` the nearest brace before it within reach (an
  // archive offset, and whether it opens), none when there was none.
  // Valid only while `looked`; keys come in archive order.
  struct BraceLook {
    bool looked = false;
    std::uint64_t searched_to = 0;
    bool found = false;
    std::uint64_t brace = 0;
    bool opens = false;
  };
  BraceLook brace_look_;
  std::vector<RawEntry> ready_;  // the last read's entries
};

}  // namespace mapscan
