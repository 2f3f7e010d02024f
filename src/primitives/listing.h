// The one directory listing in progress, and the snapshots behind it.
//
// The walk lists a parent again after every ascent. Each snapshot is sorted
// once and kept while the directory's stamp is unchanged, so a directory of
// k subdirectories costs one real listing, not k, and finding the name just
// left is a binary search. The snapshots of the directories on the current
// path are kept whatever their size (the walk comes back to each of them);
// others share a budget.
#pragma once

#include <cstddef>
#include <list>
#include <memory>
#include <optional>
#include <vector>

#include "os/disk.h"
#include "primitives/text.h"

namespace mapscan {

// The attribute bits of listing masks. Read-only and archive never decide
// whether an entry is listed.
namespace attr {
inline constexpr int read_only = 1;
inline constexpr int hidden = 2;
inline constexpr int system = 4;
inline constexpr int volume = 8;
inline constexpr int directory = 16;
inline constexpr int archive = 32;
}  // namespace attr

// Whether a listing with `pattern` and `attributes` lists an entry: its
// attributes are all allowed, and its name or alias matches.
bool lists(text_view pattern, int attributes, const DirEntries& entries,
           const DirEntries::Entry& e);

// Which names a listing gives: a pattern and attributes as the listing
// takes them. The walk's listings and the plan ahead of it use the same.
struct ListingRule {
  text pattern;
  int attributes;
  bool lists(const DirEntries& entries, const DirEntries::Entry& e) const {
    return mapscan::lists(pattern, attributes, entries, e);
  }
};

// Listings of directories made ahead of the walk, on other threads, each
// with the stamp its directory had before it was read.
class ListingsAhead {
 public:
  virtual ~ListingsAhead() = default;
  // The entries, sorted, of the directory listed when its stamp was
  // `stamp`, handed over once; none where no such listing was made. Those
  // listed before it are let go: the walk has passed them.
  virtual std::optional<DirEntries> take_listing(const DirStamp& stamp) = 0;
};

class Listing {
 public:
  // `cache_budget`: the bytes the snapshots off the current path may hold.
  explicit Listing(Disk& disk, std::size_t cache_budget = 3u << 20)
      : disk_(disk), cache_budget_(cache_budget) {}

  // The first name matching `pattern` whose attributes are all in
  // `attributes`; empty when none does. Fails when the directory cannot be
  // read (then `next` gives empty until the next `first`).
  text first(text_view pattern, int attributes);
  text next();
  // Positions the listing just past `name`, or, when it is gone, just before
  // the first name that sorts after it. Gives `name` when found, else empty.
  text seek(text_view name);

  // What the name `first`, `next` or `seek` gave last is; none after an
  // empty one.
  std::optional<EntryKind> kind() const { return kind_; }

  // A directory not listed yet whose stamp is that of a listing made
  // ahead takes that listing instead of reading the directory again; null:
  // none are.
  void take_listings_from(ListingsAhead* ahead) { ahead_ = ahead; }

  // The current directory changed: told by whoever changes it. The listing
  // follows the disk's depth: one level down is a fresh level; up, by one
  // level or several, leaves the levels below.
  void moved();
  // The stamp the parent of the current directory was last listed at;
  // none where it was not.
  std::optional<DirStamp> parent_stamp() const;

 private:
  struct Snapshot {
    DirStamp stamp;
    DirEntries entries;  // sorted
    std::size_t bytes = 0;
  };
  std::shared_ptr<const Snapshot> snapshot_of_current();
  bool qualifies(const DirEntries& entries, const DirEntries::Entry& e) const;

  Disk& disk_;
  ListingsAhead* ahead_ = nullptr;
  std::size_t cache_budget_;
  std::list<std::shared_ptr<const Snapshot>> cache_;  // most recent first
  std::size_t cached_bytes_ = 0;
  // The start directory's snapshot, and those of the directories below it
  // down to the current one (empty where not listed yet): one more than the
  // disk's depth.
  std::vector<std::shared_ptr<const Snapshot>> path_ =
      std::vector<std::shared_ptr<const Snapshot>>(1);

  bool started_ = false;
  std::shared_ptr<const Snapshot> snapshot_;
  text pattern_;
  int mask_ = 0;
  std::size_t next_ = 0;
  std::optional<EntryKind> kind_;
};

}  // namespace mapscan
