/*
 * Answers listing calls from sorted snapshots of directories, found by the directory's stamp:
 * first the one kept for the current level, then the cache, then a listing made ahead, and last a
 * real read. first() picks the snapshot and the filter, next() walks it by an index, and seek()
 * moves that same index, so next() carries on from there. first() must come before the other two,
 * and moved() must follow a change of depth, since the last element of `path_` is taken as the
 * current directory.
 */
#include "primitives/listing.h"

#include <algorithm>
#include <utility>

#include "os/failure.h"
#include "primitives/dos_names.h"

namespace mapscan {

namespace {
// Small directories could fit the byte budget in great numbers, and each search by stamp walks the
// list.
constexpr std::size_t cache_max_snapshots = 64;

}  // namespace

std::shared_ptr<const Listing::Snapshot> Listing::snapshot_of_current() {
  // Taken before the entries are read: a change during the read then shows as a different stamp
  // next time.
  DirStamp stamp = disk_.stamp();
  std::shared_ptr<const Snapshot>& current = path_.back();
  if (current && current->stamp == stamp) return current;
  for (auto it = cache_.begin(); it != cache_.end(); ++it) {
    if ((*it)->stamp == stamp) {
      cache_.splice(cache_.begin(), cache_, it);
      return current = cache_.front();
    }
  }
  auto snap = std::make_shared<Snapshot>();
  snap->stamp = stamp;
  // The stamp is unchanged since the listing ahead began: the entries
  // are what a listing now gives.
  std::optional<DirEntries> ahead;
  if (ahead_) ahead = ahead_->take_listing(stamp);
  if (ahead) {
    snap->entries = std::move(*ahead);
  } else {
    snap->entries = disk_.here().list();
    // seek() searches by halves with this same order.
    snap->entries.sort(listed_before);
  }
  snap->bytes = sizeof(Snapshot) + snap->entries.shrink_to_fit();
  current = snap;
  cache_.push_front(snap);
  cached_bytes_ += snap->bytes;
  // The newest stays even when it alone exceeds the budget. Eviction drops only the cache's
  // reference; a snapshot still in `path_` or being listed lives on.
  while (cache_.size() > 1 && (cached_bytes_ > cache_budget_ ||
                               cache_.size() > cache_max_snapshots)) {
    cached_bytes_ -= cache_.back()->bytes;
    cache_.pop_back();
  }
  return snap;
}

bool lists(text_view pattern, int attributes, const DirEntries& entries,
           const DirEntries::Entry& e) {
  // Each attribute needs its own bit: an entry both hidden and system is refused with 2 and passes
  // with 6.
  if (e.hidden && !(attributes & attr::hidden)) return false;
  if (e.system && !(attributes & attr::system)) return false;
  if (e.kind == EntryKind::directory && !(attributes & attr::directory))
    return false;
  // An absent alias must not be matched as an empty name: "*" asks for no extension, so it would
  // then list "a.txt".
  return name_matches(pattern, entries.name(e)) ||
         (e.alias_size > 0 && name_matches(pattern, entries.alias(e)));
}

bool Listing::qualifies(const DirEntries& entries,
                        const DirEntries::Entry& e) const {
  return lists(pattern_, mask_, entries, e);
}

// Going down adds an empty level, going up drops those below and keeps the parent's snapshot. A
// sibling at the same depth finds the old snapshot here, which its stamp then rules out.
void Listing::moved() { path_.resize(disk_.depth() + 1); }

std::optional<DirStamp> Listing::parent_stamp() const {
  if (path_.size() < 2 || !path_[path_.size() - 2]) return std::nullopt;
  return path_[path_.size() - 2]->stamp;
}

text Listing::first(text_view pattern, int attributes) {
  started_ = true;
  kind_.reset();
  snapshot_.reset();
  next_ = 0;
  // Bits that never exclude an entry are dropped: 55 becomes 22.
  mask_ = attributes & (attr::hidden | attr::system | attr::directory);
  pattern_ = text(pattern);
  if (!pattern_.empty() && (pattern_.back() == ':' || pattern_.back() == '\\'))
    pattern_ += "*.*";
  // No volume labels here; patterns with a directory part are not ours.
  if ((attributes & attr::volume) ||
      pattern_.find_first_of("/\\:") != text::npos)
    return {};
  // A directory that cannot be read is no empty one: that fails, and the
  // listing then gives nothing more.
  snapshot_ = snapshot_of_current();
  return next();
}

text Listing::next() {
  if (!started_) fail(err::illegal_argument);
  kind_.reset();
  if (!snapshot_) return {};
  const DirEntries& entries = snapshot_->entries;
  while (next_ < entries.size()) {
    // The index moves on before the test, so a refused entry is not met again.
    const DirEntries::Entry& e = entries[next_++];
    if (qualifies(entries, e)) {
      kind_ = e.kind;
      return text(entries.name(e));
    }
  }
  return {};
}

// The pattern and mask are not applied to `name`. In A, B, D, seeking B finds it and seeking C
// gives empty, yet both leave the index at 2, so next() considers D.
text Listing::seek(text_view name) {
  if (!started_) fail(err::illegal_argument);
  kind_.reset();
  if (!snapshot_) return {};
  const DirEntries& entries = snapshot_->entries;
  std::size_t low = 0, high = entries.size();  // the first not before name
  while (low < high) {
    std::size_t mid = low + (high - low) / 2;
    if (listed_before(entries.name(entries[mid]), name))
      low = mid + 1;
    else
      high = mid;
  }
  next_ = low;
  if (low < entries.size() && entries.name(entries[low]) == name) {
    ++next_;
    kind_ = entries[low].kind;
    return text(name);
  }
  return {};
}

}  // namespace mapscan
