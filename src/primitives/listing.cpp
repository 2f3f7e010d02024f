#include "primitives/listing.h"

#include <algorithm>

#include "os/failure.h"
#include "primitives/dos_names.h"

namespace mapscan {

namespace {
// Enough for several directories of tens of thousands of names, well inside
// the program's memory budget.
constexpr std::size_t cache_budget_bytes = 3u << 20;
constexpr std::size_t cache_max_snapshots = 64;

bool entry_before(const DirEntry& a, const DirEntry& b) {
  return listed_before(a.name, b.name);
}
}  // namespace

std::shared_ptr<const Listing::Snapshot> Listing::snapshot_of_current() {
  DirStamp stamp = disk_.stamp();
  for (auto it = cache_.begin(); it != cache_.end(); ++it) {
    if ((*it)->stamp == stamp) {
      cache_.splice(cache_.begin(), cache_, it);
      return cache_.front();
    }
  }
  auto snap = std::make_shared<Snapshot>();
  snap->stamp = stamp;
  snap->entries = disk_.list();
  std::sort(snap->entries.begin(), snap->entries.end(), entry_before);
  snap->bytes = sizeof(Snapshot);
  for (const DirEntry& e : snap->entries)
    snap->bytes += sizeof(DirEntry) + e.name.capacity();
  cache_.push_front(snap);
  cached_bytes_ += snap->bytes;
  while (cache_.size() > 1 && (cached_bytes_ > cache_budget_bytes ||
                               cache_.size() > cache_max_snapshots)) {
    cached_bytes_ -= cache_.back()->bytes;
    cache_.pop_back();
  }
  return snap;
}

bool Listing::qualifies(const DirEntry& e) const {
  if (e.hidden && !(mask_ & attr::hidden)) return false;
  if (e.system && !(mask_ & attr::system)) return false;
  if (e.kind == EntryKind::directory && !(mask_ & attr::directory))
    return false;
  return name_matches(pattern_, e.name) ||
         (!e.alias.empty() && name_matches(pattern_, e.alias));
}

text Listing::first(text_view pattern, int attributes) {
  started_ = true;
  snapshot_.reset();
  next_ = 0;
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
  if (!snapshot_) return {};
  const auto& entries = snapshot_->entries;
  while (next_ < entries.size()) {
    const DirEntry& e = entries[next_++];
    if (qualifies(e)) return e.name;
  }
  return {};
}

text Listing::seek(text_view name) {
  if (!started_) fail(err::illegal_argument);
  if (!snapshot_) return {};
  const auto& entries = snapshot_->entries;
  auto at = std::lower_bound(
      entries.begin(), entries.end(), name,
      [](const DirEntry& e, text_view n) { return listed_before(e.name, n); });
  next_ = static_cast<std::size_t>(at - entries.begin());
  if (at != entries.end() && at->name == name) {
    ++next_;
    return text(name);
  }
  return {};
}

}  // namespace mapscan
