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
constexpr std::uint32_t format = 1;
constexpr std::string_view magic = "mapscan\x1a";
constexpr std::size_t trailer_size = 64;
constexpr std::size_t entry_size = 56;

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

template <class T>
auto order(const T& e) {
  return std::tie(e.device, e.inode, e.size, e.modified_ns, e.changed_ns);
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
                static_cast<std::uint32_t>(get(e, 40, 4)),
                static_cast<std::uint32_t>(get(e, 44, 4)),
                static_cast<std::uint32_t>(get(e, 48, 4)),
                static_cast<std::uint32_t>(get(e, 52, 4))};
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
                                                const FileIdentity& id) const {
  auto it = std::lower_bound(in.begin(), in.end(), id,
                             [](const Indexed& e, const FileIdentity& i) {
                               return order(e) < order(i);
                             });
  if (it == in.end() || order(*it) != order(id)) return nullptr;
  return &*it;
}

bool ResultCache::knows(const FileIdentity& id) const {
  loaded();
  return lookup(index_, id) != nullptr;
}

std::vector<FileIdentity> ResultCache::identities() const {
  loaded();
  std::vector<FileIdentity> out;
  out.reserve(index_.size());
  for (const Indexed& e : index_)
    out.push_back({e.device, e.inode, e.size, e.modified_ns, e.changed_ns});
  return out;
}

bool ResultCache::trusted(const FileIdentity& id,
                          const std::function<std::string()>& where) {
  if (id.changed_ns == 0) return false;  // no change time to go by
  auto it = kinds_.find(id.device);
  if (it == kinds_.end()) {
    FileSystemKind k;
    try {
      k = files_.kind(where());
    } catch (const Failure&) {
      // Not known: not trusted, and asked again for the next archive.
      return false;
    }
    it = kinds_.emplace(id.device, k).first;
  }
  return it->second.stable;
}

std::optional<ArchiveRecord> ResultCache::find(
    const FileIdentity& id, const std::function<std::string()>& where) {
  loaded();
  const Indexed* e = lookup(index_, id);
  if (!e || !file_) return std::nullopt;
  const std::size_t at = static_cast<std::size_t>(e - index_.data());
  if (use_[at] == Use::bad || !trusted(id, where)) return std::nullopt;
  std::optional<ArchiveRecord> r;
  try {
    buffer_.resize(e->length);
    read_exactly(*file_, e->offset, buffer_);
    if (crc32(buffer_) == e->crc) r = ArchiveRecord::decode(buffer_, id.size);
  } catch (const Failure&) {
  }
  use_[at] = r ? Use::seen : Use::bad;
  return r;
}

bool ResultCache::may_keep(const FileIdentity& id,
                           const std::function<std::string()>& where) {
  loaded();  // what is kept is written out with the records read
  if (broken_ || new_.size() >= most_archives || !trusted(id, where))
    return false;
  // Times with no part of a second may come from a file system that keeps
  // whole seconds (ext4 with small inodes): then a step of two.
  const bool whole_seconds =
      id.modified_ns % second_ns == 0 && id.changed_ns % second_ns == 0;
  const std::int64_t step =
      whole_seconds
          ? 2 * second_ns
          : std::max(kinds_[id.device].granularity_ns, std::int64_t{1});
  return std::max(id.modified_ns, id.changed_ns) < started_ns_ - step;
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
  // Room kept for the index of what is written, the key and the trailer.
  const std::uint64_t room =
      most_bytes - trailer_size - key_.size() - (new_.size() + 1) * entry_size;
  if (const Indexed* there = lookup(index_, id)) {
    Use& use = use_[static_cast<std::size_t>(there - index_.data())];
    if (use != Use::bad) {
      use = Use::seen;  // searched ahead this time: seen all the same
      return;
    }
  }
  try {
    const std::string body = record.encode();
    if (new_bytes_ + body.size() > room) return;
    // Held until the save while they are few, so that a run killed before
    // it leaves nothing behind; beyond that, into the file being written.
    if (!out_ && pending_.size() + body.size() > most_pending) spill();
    if (broken_) return;
    if (out_)
      out_->write(body);
    else
      pending_ += body;
    new_.push_back({id.device, id.inode, id.size, id.modified_ns, id.changed_ns,
                    static_cast<std::uint32_t>(new_bytes_),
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
  bool changed = !new_.empty() || aged_;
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
  std::sort(new_.begin(), new_.end(), [](const Indexed& a, const Indexed& b) {
    return order(a) < order(b);
  });
  // The old records that stay, the most recently seen first while there is
  // room: not aged out, not replaced, not found bad.
  std::vector<std::size_t> old;
  for (std::size_t k = 0; k < index_.size(); ++k) {
    const Indexed& e = index_[k];
    if (use_[k] == Use::bad ||
        lookup(new_, {e.device, e.inode, e.size, e.modified_ns, e.changed_ns}))
      continue;
    if (use_[k] == Use::unused && e.seen_day + kept_for_days < today_) continue;
    old.push_back(k);
  }
  auto seen = [&](std::size_t k) {
    return use_[k] == Use::seen ? today_ : index_[k].seen_day;
  };
  std::stable_sort(old.begin(), old.end(), [&](std::size_t a, std::size_t b) {
    return seen(a) > seen(b);
  });
  std::vector<Indexed> all = new_;
  all.reserve(new_.size() + old.size());
  for (std::size_t k : old) {
    Indexed e = index_[k];
    const std::uint64_t size = out_->written() + e.length + trailer_size +
                               key_.size() + (all.size() + 1) * entry_size;
    if (size > most_bytes || all.size() >= most_archives) break;
    buffer_.resize(e.length);
    try {
      read_exactly(*file_, e.offset, buffer_);
    } catch (const Failure&) {
      continue;
    }
    if (crc32(buffer_) != e.crc) continue;
    e.offset = static_cast<std::uint32_t>(out_->written());
    e.seen_day = seen(k);
    out_->write(buffer_);
    all.push_back(e);
  }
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
