#include "scan/result_cache.h"

#include <algorithm>
#include <array>
#include <new>
#include <tuple>

#include "os/failure.h"
#include "primitives/checksum.h"

namespace mapscan {

namespace {

constexpr std::int64_t day_ns = std::int64_t{86400} * 1'000'000'000;
constexpr std::int64_t second_ns = 1'000'000'000;
constexpr std::uint32_t format = 2;
constexpr std::string_view magic = "mapscan\x1a";
constexpr std::size_t trailer_size = 64;
constexpr std::size_t entry_size = 64;

void put(std::string& out, std::uint64_t v, std::size_t bytes) {
  for (std::size_t i = 0; i < bytes; ++i)
    out += static_cast<char>((v >> (8 * i)) & 0xFF);
}
std::uint64_t get(std::string_view in, std::size_t at, std::size_t bytes) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < bytes; ++i)
    v |= std::uint64_t{static_cast<unsigned char>(in[at + i])} << (8 * i);
  return v;
}

// Records in order of the archive's identity, then of its file system's.
template <class T>
auto identity_order(const T& e) {
  return std::tie(e.device, e.inode, e.size, e.modified_ns, e.changed_ns);
}
template <class T>
auto order(const T& e) {
  return std::tuple_cat(identity_order(e), std::tie(e.volume));
}

// Reads exactly `into.size()` bytes at `offset`, or fails.
void read_exactly(CacheReadFile& f, std::uint64_t offset, std::string& into) {
  if (f.read_at(offset, into) != into.size()) fail(err::device_io);
}

}  // namespace

ResultCache::ResultCache(CacheFiles& files, std::string key)
    : files_(files),
      key_(std::move(key)),
      started_ns_(files.now_ns()),
      today_(static_cast<std::uint32_t>(
          std::max<std::int64_t>(started_ns_ / day_ns, 0))) {}

void ResultCache::loaded() const {
  // Not const at heart: the index is this cache's, read when first needed.
  std::call_once(loaded_,
                 [this] { const_cast<ResultCache*>(this)->read_index(); });
}

void ResultCache::read_index() {
  try {
    load();
  } catch (const Failure&) {
  } catch (const std::bad_alloc&) {
  }
  if (use_.size() != index_.size()) {  // not read whole: not there
    index_.clear();
    use_.clear();
    file_.reset();
  }
}

ResultCache::~ResultCache() = default;

void ResultCache::load() {
  std::unique_ptr<CacheReadFile> f = files_.open_read(file_name);
  if (!f) return;
  const std::uint64_t size = f->size();
  if (size < trailer_size || size > most_bytes) return;
  std::string t(trailer_size, '\0');
  read_exactly(*f, size - trailer_size, t);
  const std::string_view tv(t);
  if (tv.substr(0, magic.size()) != magic || get(tv, 8, 4) != format ||
      get(tv, 44, 4) != crc32(tv.substr(0, 44)) ||
      tv.substr(48).find_first_not_of('\0') != std::string_view::npos)
    return;
  const std::uint64_t key_size = get(tv, 12, 4), count = get(tv, 16, 4),
                      key_at = get(tv, 24, 8);
  if (get(tv, 32, 8) != size || key_size != key_.size() ||
      count > most_archives || key_at > size ||
      key_at + key_size + count * entry_size + trailer_size != size)
    return;
  std::string k(key_size, '\0');
  read_exactly(*f, key_at, k);
  if (k != key_) return;
  std::uint32_t crc = crc32(k);
  std::vector<Indexed> index;
  index.reserve(count);
  // In pieces, so that the index is held once.
  std::string piece;
  const std::uint64_t index_at = key_at + key_size;
  for (std::uint64_t done = 0; done < count;) {
    const std::uint64_t n = std::min<std::uint64_t>(count - done, 1024);
    piece.resize(n * entry_size);
    read_exactly(*f, index_at + done * entry_size, piece);
    crc = crc32(piece, crc);
    for (std::uint64_t k2 = 0; k2 < n; ++k2) {
      const std::string_view e =
          std::string_view(piece).substr(k2 * entry_size);
      Indexed x{get(e, 0, 8),
                get(e, 8, 8),
                get(e, 16, 8),
                static_cast<std::int64_t>(get(e, 24, 8)),
                static_cast<std::int64_t>(get(e, 32, 8)),
                get(e, 40, 8),
                static_cast<std::uint32_t>(get(e, 48, 4)),
                static_cast<std::uint32_t>(get(e, 52, 4)),
                static_cast<std::uint32_t>(get(e, 56, 4)),
                static_cast<std::uint32_t>(get(e, 60, 4))};
      if (std::uint64_t{x.offset} + x.length > key_at ||
          x.length > ArchiveRecord::most_bytes ||
          (!index.empty() && !(order(index.back()) < order(x))))
        return;
      index.push_back(x);
    }
    done += n;
  }
  if (crc != get(tv, 40, 4)) return;
  for (const Indexed& x : index)
    if (x.seen_day + kept_for_days < today_) aged_ = true;
  index_ = std::move(index);
  use_.assign(index_.size(), Use::unused);
  file_ = std::move(f);
}

const ResultCache::Indexed* ResultCache::lookup(const std::vector<Indexed>& in,
                                                const FileIdentity& id,
                                                std::uint64_t volume) {
  const auto want = std::tuple_cat(identity_order(id), std::tie(volume));
  auto it = std::lower_bound(
      in.begin(), in.end(), want,
      [](const Indexed& e, const auto& w) { return order(e) < w; });
  if (it == in.end() || order(*it) != want) return nullptr;
  return &*it;
}

bool ResultCache::knows(const FileIdentity& id) const {
  loaded();
  auto it = std::lower_bound(index_.begin(), index_.end(), id,
                             [](const Indexed& e, const FileIdentity& i) {
                               return identity_order(e) < identity_order(i);
                             });
  return it != index_.end() && identity_order(*it) == identity_order(id);
}

std::vector<FileIdentity> ResultCache::identities() const {
  loaded();
  std::vector<FileIdentity> out;
  out.reserve(index_.size());
  for (const Indexed& e : index_)
    out.push_back({e.device, e.inode, e.size, e.modified_ns, e.changed_ns});
  return out;
}

const FileSystemKind* ResultCache::trusted(
    const FileIdentity& id, const std::function<std::string()>& where) {
  if (id.changed_ns == 0) return nullptr;  // no change time to go by
  auto it = kinds_.find(id.device);
  if (it == kinds_.end()) {
    FileSystemKind k;
    try {
      k = files_.kind(where());
    } catch (const Failure&) {
      // Not known: not trusted, and asked again for the next archive.
      return nullptr;
    }
    it = kinds_.emplace(id.device, k).first;
  }
  return it->second.stable ? &it->second : nullptr;
}

void ResultCache::mark_seen(std::size_t at) {
  if (use_[at] == Use::seen) return;
  use_[at] = Use::seen;
  ++seen_;
  seen_bytes_ += index_[at].length + entry_size;
}

std::optional<ArchiveRecord> ResultCache::find(
    const FileIdentity& id, const std::function<std::string()>& where) {
  if (!knows(id) || !file_) return std::nullopt;
  const FileSystemKind* kind = trusted(id, where);
  if (!kind) return std::nullopt;
  const Indexed* e = lookup(index_, id, kind->volume);
  if (!e) return std::nullopt;
  const std::size_t at = static_cast<std::size_t>(e - index_.data());
  if (use_[at] == Use::bad) return std::nullopt;
  std::optional<ArchiveRecord> r;
  try {
    buffer_.resize(e->length);
    read_exactly(*file_, e->offset, buffer_);
    if (crc32(buffer_) == e->crc) r = ArchiveRecord::decode(buffer_, id.size);
  } catch (const Failure&) {
  }
  if (r)
    mark_seen(at);
  else
    use_[at] = Use::bad;
  return r;
}

bool ResultCache::may_keep(const FileIdentity& id,
                           const std::function<std::string()>& where,
                           bool settled) {
  loaded();  // what is kept is written out with the records read
  // What this run found again goes first: once it and the new fill the
  // cache, nothing more new could stay.
  if (broken_ || seen_ + new_.size() >= most_archives) return false;
  const FileSystemKind* kind = trusted(id, where);
  if (!kind) return false;
  // Times with no part of a second may come from a file system that keeps
  // whole seconds (ext4 with small inodes): then a step of two.
  const bool whole_seconds =
      id.modified_ns % second_ns == 0 && id.changed_ns % second_ns == 0;
  std::int64_t step = whole_seconds
                          ? 2 * second_ns
                          : std::max(kind->granularity_ns, std::int64_t{1});
  if (!settled) step = std::max(step, kind->written_back_ns);
  const std::int64_t last = std::max(id.modified_ns, id.changed_ns);
  return step < started_ns_ && last < started_ns_ - step;
}

bool ResultCache::start_writing() {
  if (out_) return true;
  if (broken_) return false;
  try {
    out_ = files_.create_beside(file_name);
  } catch (const Failure&) {
    broken_ = true;
  }
  return out_ != nullptr;
}

void ResultCache::keep(const FileIdentity& id, const ArchiveRecord& record) {
  if (!record.whole(id.size) ||
      record.encoded_size() > ArchiveRecord::most_bytes)
    return;
  auto kind = kinds_.find(id.device);
  if (kind == kinds_.end() || !kind->second.stable) return;
  const std::uint64_t volume = kind->second.volume;
  if (const Indexed* there = lookup(index_, id, volume)) {
    const auto at = static_cast<std::size_t>(there - index_.data());
    if (use_[at] != Use::bad) {
      mark_seen(at);  // searched ahead this time: seen all the same
      return;
    }
  }
  if (seen_ + new_.size() >= most_archives) return;
  // Room kept for what this run found again, the index of what is written,
  // the key and the trailer.
  const std::uint64_t taken = trailer_size + key_.size() + seen_bytes_ +
                              (new_.size() + 1) * entry_size;
  if (taken >= most_bytes) return;
  const std::uint64_t room = most_bytes - taken;
  try {
    const std::string body = record.encode();
    if (new_bytes_ + body.size() > room) return;
    // Held until the save while they are few; beyond that, into the file
    // being written.
    if (!out_ && pending_.size() + body.size() > most_pending) spill();
    if (broken_) return;
    if (out_)
      out_->write(body);
    else
      pending_ += body;
    new_.push_back({id.device, id.inode, id.size, id.modified_ns, id.changed_ns,
                    volume, static_cast<std::uint32_t>(new_bytes_),
                    static_cast<std::uint32_t>(body.size()), today_,
                    crc32(body)});
    new_bytes_ += body.size();
  } catch (const Failure&) {
    give_up_writing();
  }
}

void ResultCache::spill() {
  if (!start_writing()) return give_up_writing();
  out_->write(pending_);
  pending_.clear();
  pending_.shrink_to_fit();
}

void ResultCache::give_up_writing() {
  out_.reset();
  new_.clear();
  pending_.clear();
  broken_ = true;
}

// An index never read (no archive met) leaves nothing changed: the file
// stays as it is. Whoever read it, the threads have ended by now.
void ResultCache::save() {
  // Nothing new stays once what was found again fills the cache.
  bool changed = (!new_.empty() && seen_ < most_archives) || aged_;
  for (std::size_t k = 0; k < index_.size() && !changed; ++k)
    changed = (use_[k] == Use::seen && index_[k].seen_day != today_) ||
              use_[k] == Use::bad;
  if (!changed || broken_) return;
  try {
    if (!out_) spill();
    if (out_) write_out();
  } catch (const Failure&) {
  } catch (const std::bad_alloc&) {
  }
  out_.reset();  // removed unless it took the name
}

void ResultCache::write_out() {
  // What stays, in this order while there is room: the old records this
  // run found again, the new ones in the order they were met, then the
  // other old ones, the most recently seen first (not aged out, not
  // found bad).
  std::vector<std::size_t> found, other;
  for (std::size_t k = 0; k < index_.size(); ++k) {
    const Indexed& e = index_[k];
    if (use_[k] == Use::bad) continue;
    if (use_[k] == Use::seen) {
      found.push_back(k);
      continue;
    }
    // (One the run searched again was found bad: keep() takes no other.)
    if (e.seen_day + kept_for_days < today_) continue;
    other.push_back(k);
  }
  std::stable_sort(other.begin(), other.end(), [&](std::size_t a, std::size_t b) {
    return index_[a].seen_day > index_[b].seen_day;
  });
  std::vector<Indexed> all;
  all.reserve(std::min(found.size() + new_.size() + other.size(),
                       most_archives));
  // The old record at `k` copied, while it fits beside every new one.
  auto copy = [&](std::size_t k, std::uint32_t seen_day) {
    Indexed e = index_[k];
    const std::uint64_t size = out_->written() + e.length + trailer_size +
                               key_.size() +
                               (all.size() + new_.size() + 1) * entry_size;
    if (size > most_bytes || all.size() >= most_archives) return false;
    buffer_.resize(e.length);
    try {
      read_exactly(*file_, e.offset, buffer_);
    } catch (const Failure&) {
      return true;
    }
    if (crc32(buffer_) != e.crc) return true;
    e.offset = static_cast<std::uint32_t>(out_->written());
    e.seen_day = seen_day;
    out_->write(buffer_);
    all.push_back(e);
    return true;
  };
  for (std::size_t k : found)
    if (!copy(k, today_)) break;
  for (const Indexed& e : new_) {
    if (all.size() >= most_archives) break;
    all.push_back(e);
  }
  for (std::size_t k : other)
    if (!copy(k, index_[k].seen_day)) break;
  std::sort(all.begin(), all.end(), [](const Indexed& a, const Indexed& b) {
    return order(a) < order(b);
  });
  const std::uint64_t key_at = out_->written();
  std::uint32_t crc = crc32(key_);
  out_->write(key_);
  std::string piece;
  for (std::size_t k = 0; k < all.size(); ++k) {
    const Indexed& e = all[k];
    put(piece, e.device, 8);
    put(piece, e.inode, 8);
    put(piece, e.size, 8);
    put(piece, static_cast<std::uint64_t>(e.modified_ns), 8);
    put(piece, static_cast<std::uint64_t>(e.changed_ns), 8);
    put(piece, e.volume, 8);
    put(piece, e.offset, 4);
    put(piece, e.length, 4);
    put(piece, e.seen_day, 4);
    put(piece, e.crc, 4);
    if (piece.size() >= (std::size_t{64} << 10) || k + 1 == all.size()) {
      crc = crc32(piece, crc);
      out_->write(piece);
      piece.clear();
    }
  }
  std::string t(magic);
  put(t, format, 4);
  put(t, key_.size(), 4);
  put(t, all.size(), 4);
  put(t, 0, 4);
  put(t, key_at, 8);
  put(t, out_->written() + trailer_size, 8);
  put(t, crc, 4);
  put(t, crc32(t), 4);
  t.resize(trailer_size, '\0');
  out_->write(t);
  out_->commit();
}

}  // namespace mapscan
