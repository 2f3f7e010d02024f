// TreePlan: the archives the scan will open, in the order it opens them,
// found ahead of the walk: depth first, each directory's subdirectories in
// listing order (those the walk enters), then its archives (those the scan
// reads). It lists through shared directories, so it may run on any one
// thread at a time; it holds no lock and starts no thread.
//
// What the walk cannot read it skips as the walk does: a directory that
// cannot be opened or listed plans nothing, an archive that cannot be
// examined is passed over. The budget bounds the directories it holds open:
// beyond it a subtree is not planned (the scan reads it alone).
//
// Each directory's listing, sorted, goes to `on_listed` with the stamp the
// directory had before it was read (where it has one), in the order the
// walk first lists them: it enters them in that order.
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "ahead/file_budget.h"
#include "os/directory.h"
#include "primitives/listing.h"

namespace mapscan {

struct PlannedArchive {
  std::shared_ptr<Directory> dir;  // held while the archive is
  std::string name;
  FileIdentity identity;  // as examined when planned
};

// Whether an archive that is `id` is planned, where archives are planned
// from `planned_from` bytes on: not one with holes (the scan passes over
// them itself), nor a smaller one.
inline bool is_planned(const FileIdentity& id, std::uint64_t planned_from) {
  return !id.sparse && id.size >= planned_from;
}

class TreePlan {
 public:
  // From `start`, whose file the budget must already hold; archives from
  // `planned_from` bytes on.
  TreePlan(std::shared_ptr<Directory> start, ListingRule subdirectories,
           ListingRule archives, std::shared_ptr<FileBudget> budget,
           std::uint64_t planned_from = 0);

  // Up to `most` more archives in the walk's order, appended to `into`;
  // plans on until at least one is found or the tree is done; only those
  // is_planned says.
  // `stop`, when set, ends it between two steps.
  void next(std::size_t most, std::vector<PlannedArchive>& into,
            const std::atomic<bool>* stop = nullptr);
  bool done() const { return frames_.empty(); }
  // Where each listing goes once its names are taken (see above); set
  // before the first next(). It says whether there is room for more: where
  // not, next() comes back at once, and plans on when called again.
  using Listed = std::function<bool(const DirStamp&, DirEntries&&)>;
  void on_listed(Listed listed) { listed_ = std::move(listed); }
  // Whether the last next() came back for want of room.
  bool paused() const { return paused_; }
  // Each directory listed goes to `planned` once its archives are planned,
  // with its stamp as listed, in the order the walk scans them: its map
  // list may be read for the walk, which finds it already right most runs.
  // Set before the first next().
  using Planned =
      std::function<void(const DirStamp&, const std::shared_ptr<Directory>&)>;
  void on_planned(Planned planned) { planned_ = std::move(planned); }
  // Gives up: nothing more is planned (no memory to plan with).
  void abandon() { frames_.clear(); }

 private:
  struct Frame {
    std::shared_ptr<Directory> dir;
    std::vector<std::string> subdirectories;  // in listing order
    std::size_t next = 0;                     // the next one to enter
    std::vector<std::string> archives;        // in listing order
    std::size_t next_archive = 0;             // the next one to plan
    bool listed = false;
    std::optional<DirStamp> stamp;  // as listed; none where it was not
  };
  void list(Frame& f);
  void enter(Frame& top);

  const ListingRule subdirectories_, archives_;
  const std::shared_ptr<FileBudget> budget_;
  const std::uint64_t planned_from_;
  Listed listed_;
  bool paused_ = false;  // the last listing found no room after it
  Planned planned_;
  // From the start down to where the plan is.
  std::vector<Frame> frames_;
};

}  // namespace mapscan
