#include "cache/result_cache.h"

#include <algorithm>
#include <new>

#include "os/failure.h"
#include "primitives/checksum.h"

namespace mapscan {

namespace {

constexpr std::int64_t day_ns = std::int64_t{86400} * 1'000'000'000;
constexpr std::int64_t second_ns = 1'000'000'000;
constexpr std::size_t prefix_size = CacheFileFormat::prefix_size;
constexpr std::size_t entry_size = CacheFileFormat::entry_size;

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
  std::optional<std::vector<Indexed>> index =
      read_cache_index(*f, key_, most_bytes, most_archives);
  if (!index) return;
  for (const Indexed& x : *index)
    if (x.seen_day + kept_for_days < today_) aged_ = true;
  index_ = std::move(*index);
  use_.assign(index_.size(), Use::unused);
  file_ = std::move(f);
}

bool ResultCache::knows(const FileIdentity& id) const {
  loaded();
  const std::uint32_t h = identity_hash(id);
  auto it = std::lower_bound(
      index_.begin(), index_.end(), h,
      [](const Indexed& e, std::uint32_t v) { return e.hash < v; });
  return it != index_.end() && it->hash == h;
}

std::vector<FileIdentity> ResultCache::identities() {
  loaded();
  std::vector<FileIdentity> out;
  if (!file_) return out;
  std::string p(prefix_size, '\0');
  for (const Indexed& e : index_) {
    try {
      read_exactly(*file_, e.offset, p);
    } catch (const Failure&) {
      continue;
    }
    out.push_back(prefix_identity(p));
  }
  return out;
}

std::optional<std::size_t> ResultCache::entry_of(const FileIdentity& id,
                                                 std::uint64_t volume) {
  if (!file_) return std::nullopt;
  const std::uint32_t h = identity_hash(id);
  auto it = std::lower_bound(
      index_.begin(), index_.end(), h,
      [](const Indexed& e, std::uint32_t v) { return e.hash < v; });
  const std::string want = record_prefix(id, volume);
  for (; it != index_.end() && it->hash == h; ++it) {
    const auto at = static_cast<std::size_t>(it - index_.begin());
    if (use_[at] == Use::bad) continue;
    buffer_.resize(it->length);
    try {
      read_exactly(*file_, it->offset, buffer_);
    } catch (const Failure&) {
      use_[at] = Use::bad;
      continue;
    }
    if (crc32(buffer_) != it->crc) {
      use_[at] = Use::bad;
      continue;
    }
    // Another archive of the same hash, or this one on another file system.
    if (std::string_view(buffer_).substr(0, prefix_size) == want) return at;
  }
  return std::nullopt;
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
    if (k.stable && k.written_back_ns > longest_back_.load())
      longest_back_.store(k.written_back_ns);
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
  const std::optional<std::size_t> at = entry_of(id, kind->volume);
  if (!at) return std::nullopt;
  std::optional<ArchiveRecord> r = ArchiveRecord::decode(
      std::string_view(buffer_).substr(prefix_size), id.size);
  if (r)
    mark_seen(*at);
  else
    use_[*at] = Use::bad;
  return r;
}

bool ResultCache::may_keep(const FileIdentity& id,
                           const std::function<std::string()>& where,
                           const std::function<bool()>& settled) {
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
  const std::int64_t step =
      whole_seconds ? 2 * second_ns
                    : std::max(kind->granularity_ns, std::int64_t{1});
  const std::int64_t last = std::max(id.modified_ns, id.changed_ns);
  if (step >= started_ns_ || last >= started_ns_ - step) return false;
  // Past the write-back time a page dirtied with these times was written
  // back and protected; within it, only one asked to be settled.
  const std::int64_t back = std::max(step, kind->written_back_ns);
  return (back < started_ns_ && last < started_ns_ - back) || settled();
}

bool ResultCache::wants_settled(const FileIdentity& id) const {
  const std::int64_t back = longest_back_.load();
  const std::int64_t last = std::max(id.modified_ns, id.changed_ns);
  return back < 0 || back >= started_ns_ || last >= started_ns_ - back;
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
  if (knows(id)) {
    try {
      if (const std::optional<std::size_t> at = entry_of(id, volume)) {
        mark_seen(*at);  // searched ahead this time: seen all the same
        return;
      }
    } catch (const std::bad_alloc&) {
      return;
    }
  }
  if (seen_ + new_.size() >= most_archives) return;
  // Room kept for what this run found again, the index of what is written,
  // the key and the trailer.
  const std::uint64_t taken =
      CacheFileFormat::tail_bytes(key_.size(), new_.size() + 1) + seen_bytes_;
  if (taken >= most_bytes) return;
  const std::uint64_t room = most_bytes - taken;
  try {
    const std::string body = record_prefix(id, volume) + record.encode();
    if (new_bytes_ + body.size() > room) return;
    // Held until the save while they are few; beyond that, into the file
    // being written.
    if (!out_ && pending_.size() + body.size() > most_pending) spill();
    if (broken_) return;
    if (out_)
      out_->write(body);
    else
      pending_ += body;
    new_.push_back({identity_hash(id), static_cast<std::uint32_t>(new_bytes_),
                    static_cast<std::uint32_t>(body.size()), crc32(body),
                    today_});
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
  std::vector<std::uint32_t> found, other;
  for (std::uint32_t k = 0; k < index_.size(); ++k) {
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
  std::stable_sort(other.begin(), other.end(),
                   [&](std::uint32_t a, std::uint32_t b) {
                     return index_[a].seen_day > index_[b].seen_day;
                   });
  std::vector<Indexed> all;
  all.reserve(
      std::min(found.size() + new_.size() + other.size(), most_archives));
  // The old record at `k` copied, while it fits beside every new one.
  auto copy = [&](std::uint32_t k, std::uint32_t seen_day) {
    Indexed e = index_[k];
    const std::uint64_t size =
        out_->written() + e.length +
        CacheFileFormat::tail_bytes(key_.size(), all.size() + new_.size() + 1);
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
  for (std::uint32_t k : found)
    if (!copy(k, today_)) break;
  for (const Indexed& e : new_) {
    if (all.size() >= most_archives) break;
    all.push_back(e);
  }
  for (std::uint32_t k : other)
    if (!copy(k, index_[k].seen_day)) break;
  write_cache_index(*out_, key_, std::move(all));
  out_->commit();
}

}  // namespace mapscan
