#include "search/entity_scanner.h"

#include <algorithm>
#include <cassert>
#include <cstring>
#include <new>

#include "search/marker_search.h"

namespace mapscan {

namespace {

constexpr std::string_view marker = search_key::marker;
constexpr std::size_t no_marker = static_cast<std::size_t>(-1);
// Bytes kept before the resume point: an entity's opening brace and a key.
constexpr std::size_t keep_before = EntityScanner::entity_reach + 16;
constexpr std::size_t carry_max =
    keep_before + EntityScanner::value_width + marker.size() + 16;
// Reads land in a page-aligned block, with room for the carried tail just
// before it: the kernel copies into an aligned buffer fastest.
constexpr std::size_t page = 4096;
constexpr std::size_t read_offset = (carry_max + page - 1) / page * page;
constexpr std::size_t block_size =
    EntityScanner::block_reads * EntityScanner::read_size;

}  // namespace

EntityScanner::EntityScanner(const SearchKeys& keys)
    : keys_(keys),
      storage_(static_cast<char*>(
          ::operator new[](read_offset + block_size, std::align_val_t{page}))),
      data_(storage_.get() + read_offset) {
  reset();
}

void EntityScanner::reset() {
  data_ = storage_.get() + read_offset;
  size_ = scan_ = 0;
  base_ = 0;
  at_end_ = false;
  next_marker_ = no_marker;
  entity_.open = false;
  entity_.names.clear();
  end_search_ = 0;
  title_ = {};
  ready_.clear();
  brace_look_ = {};
}

void EntityScanner::reset_at(std::uint64_t offset) {
  reset();
  base_ = offset;
  title_.size = unknown_title;
}

EntityScanner::State EntityScanner::state() const {
  State s;
  s.data_end = base_ + size_;
  s.searched = base_ + scan_;
  s.at_end = at_end_;
  s.open = entity_.open;
  // A look whose key lies beyond the reach of any key still to come is
  // never taken up again: as if none had been made.
  s.looked = brace_look_.looked &&
             brace_look_.searched_to + entity_reach + 256 >= base_ + scan_;
  if (entity_.open) {
    s.end_search = end_search_;
    s.start = entity_.start;
    s.worldspawn = entity_.worldspawn;
    s.has_message = entity_.has_message;
    if (entity_.has_message) s.message = entity_.message;
    s.names = entity_.names;
  }
  if (s.looked) {
    s.looked_to = brace_look_.searched_to;
    s.found = brace_look_.found;
    if (s.found) {
      s.brace = brace_look_.brace;
      s.opens = brace_look_.opens;
    }
  }
  return s;
}

std::span<char> EntityScanner::read_room() {
  char* block = storage_.get() + read_offset;
  char* at = data_ + size_;
  next_marker_ = no_marker;
  // Reads follow each other in the block, searched where they land; only
  // a full block moves the carried tail down in front of it again.
  if (static_cast<std::size_t>(block + block_size - at) >= read_size)
    return {at, static_cast<std::size_t>(block + block_size - at)};
  std::size_t keep_from = scan_ > keep_before ? scan_ - keep_before : 0;
  assert(size_ - keep_from <= carry_max);
  if (size_ - keep_from > read_offset) {  // never write before the buffer
    keep_from = size_ - read_offset;
    scan_ = std::max(scan_, keep_from);
  }
  std::size_t tail = size_ - keep_from;
  std::memmove(block - tail, data_ + keep_from, tail);
  data_ = block - tail;
  base_ += keep_from;
  size_ = tail;
  scan_ -= keep_from;
  return {block, block_size};
}

void EntityScanner::received(std::size_t n, bool at_end) {
  size_ += n;
  at_end_ = at_end;
  ready_.clear();
  next_marker_ = no_marker;
}

bool EntityScanner::has_work() {
  if (!entity_.names.empty()) return true;
  next_marker_ = find_marker(data_, scan_, size_);
  if (next_marker_ < size_) return true;
  searched_to_the_end();
  return false;
}

std::span<const RawEntry> EntityScanner::search() {
  for (;;) {
    std::size_t q = next_marker_ != no_marker
                        ? next_marker_
                        : find_marker(data_, scan_, size_);
    next_marker_ = no_marker;
    seek_entity_end(q);
    if (q == size_) {
      searched_to_the_end();
      if (at_end_) {
        finish_entity();
        scan_ = size_;
      }
      break;
    }
    if (!at_end_ && q + marker.size() + value_width > size_) {
      scan_ = q;  // the value is not all here yet
      break;
    }
    take_key(q);
    scan_ = q + 1;
  }
  return ready_;
}

// No marker left: only the last two bytes may still begin one.
void EntityScanner::searched_to_the_end() {
  scan_ = std::max(scan_, size_ >= 2 ? size_ - 2 : std::size_t{0});
}

bool EntityScanner::settled() const { return !at_end_ && scan_ + 2 >= size_; }

void EntityScanner::skip_zeros(std::uint64_t n) {
  assert(settled() && n >= read_size);
  // What the search still keeps is zeros after these, or bytes no key can
  // reach any more (entity_reach < n): it starts afresh behind them.
  base_ += size_ + n;
  data_ = storage_.get() + read_offset;
  size_ = scan_ = 0;
  next_marker_ = no_marker;
  ready_.clear();
  brace_look_ = {};
}

EntityScanner::Key EntityScanner::key_at(std::size_t q,
                                         std::size_t& key_start) const {
  const char* d = data_;
  auto ends_with = [&](const std::string& key) {
    return q >= key.size() &&
           std::memcmp(d + q - key.size(), key.data(), key.size()) == 0;
  };
  if (ends_with(keys_.nextmap)) {
    key_start = q - keys_.nextmap.size();
    return Key::nextmap;
  }
  if (ends_with(keys_.message)) {
    key_start = q - keys_.message.size();
    return Key::message;
  }
  std::size_t v = q + marker.size();
  if (ends_with(keys_.classname) && v + keys_.worldspawn.size() <= size_ &&
      std::memcmp(d + v, keys_.worldspawn.data(), keys_.worldspawn.size()) ==
          0) {
    key_start = q - keys_.classname.size();
    return Key::worldspawn;
  }
  return Key::none;
}

bool EntityScanner::entity_start(std::size_t p, std::uint64_t& start) {
  // The nearest brace before p, back to entity_reach bytes and no further
  // than the bytes kept. Bytes the last look went over are not looked at
  // again: a run of keys without a brace near them cost the whole reach
  // each.
  const std::size_t low = p > entity_reach ? p - entity_reach : 0;
  const std::uint64_t at = base_ + p;
  std::size_t stop = low;
  const BraceLook last = brace_look_;
  const bool on =
      last.looked && last.searched_to <= at && last.searched_to >= base_ + low;
  if (on) stop = static_cast<std::size_t>(last.searched_to - base_);
  BraceLook now{.looked = true, .searched_to = at};
  for (std::size_t i = p; i > stop; --i) {
    const char c = data_[i - 1];
    if (c == '{' || c == '}') {
      now.found = true;
      now.brace = base_ + (i - 1);
      now.opens = c == '{';
      break;
    }
  }
  // None after the last key's start: the brace before it is the nearest,
  // where it is still within reach (a later low only cuts it off).
  if (!now.found && on && last.found && last.brace >= base_ + low) {
    now.found = true;
    now.brace = last.brace;
    now.opens = last.opens;
  }
  brace_look_ = now;
  if (!now.found || !now.opens) return false;
  start = now.brace;
  return true;
}

RawValue EntityScanner::value_at(std::size_t from) const {
  RawValue v;
  std::size_t n = from < size_ ? std::min(value_width, size_ - from) : 0;
  std::memcpy(v.bytes.data(), data_ + from, n);
  v.size = static_cast<std::uint8_t>(n);
  return v;
}

void EntityScanner::take_key(std::size_t q) {
  std::size_t p = 0;
  Key key = key_at(q, p);
  if (key == Key::none) return;
  std::uint64_t start = 0;
  bool inside = entity_start(p, start);
  if (entity_.open && (!inside || start != entity_.start)) finish_entity();
  std::size_t v = q + marker.size();
  if (!inside) {
    if (key == Key::nextmap) ready_.push_back({value_at(v), title_});
    return;
  }
  if (!entity_.open) {
    entity_.open = true;
    entity_.start = start;
    entity_.worldspawn = entity_.has_message = false;
  }
  switch (key) {
    case Key::worldspawn:
      entity_.worldspawn = true;
      break;
    case Key::message:
      if (!entity_.has_message) {
        entity_.has_message = true;
        entity_.message = value_at(v);
      }
      break;
    case Key::nextmap:
      entity_.names.push_back(value_at(v));
      break;
    case Key::none:
      break;
  }
  end_search_ = std::max(end_search_, base_ + v);
}

// Finishes the open entity as soon as its end is seen, so its entries come
// out with the read that holds them; keys decide membership on their own.
void EntityScanner::seek_entity_end(std::size_t limit) {
  if (!entity_.open) return;
  std::uint64_t reach_end = entity_.start + entity_reach;
  std::size_t from =
      end_search_ > base_ ? static_cast<std::size_t>(end_search_ - base_) : 0;
  std::size_t to = limit;
  if (reach_end < base_ + to)
    to = reach_end > base_ ? static_cast<std::size_t>(reach_end - base_) : 0;
  if (to < from) to = from;
  for (std::size_t i = from; i < to; ++i) {
    char c = data_[i];
    if (c == '{' || c == '}') {
      finish_entity();
      return;
    }
  }
  end_search_ = std::max(end_search_, base_ + to);
}

void EntityScanner::finish_entity() {
  if (!entity_.open) return;
  RawValue own = entity_.has_message ? entity_.message : RawValue{};
  const RawValue& title = entity_.worldspawn ? own : title_;
  for (const RawValue& name : entity_.names) ready_.push_back({name, title});
  if (entity_.worldspawn) title_ = own;
  entity_.open = false;
  entity_.names.clear();
}

}  // namespace mapscan
