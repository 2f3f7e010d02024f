#include "ahead/tree_plan.h"

#include <utility>

#include "os/failure.h"
#include "primitives/dos_names.h"

namespace mapscan {

TreePlan::TreePlan(std::shared_ptr<Directory> start, ListingRule subdirectories,
                   ListingRule archives, std::shared_ptr<FileBudget> budget,
                   std::uint64_t planned_from)
    : subdirectories_(std::move(subdirectories)),
      archives_(std::move(archives)),
      budget_(std::move(budget)),
      planned_from_(planned_from) {
  frames_.push_back(
      {held(std::move(start), budget_), {}, 0, {}, 0, false, std::nullopt});
}

void TreePlan::list(Frame& f) {
  DirEntries entries;
  // Asked before the read: a change while it is read moves the stamp past
  // the one given with the listing.
  std::optional<DirStamp>& stamp = f.stamp;
  if (listed_) {
    try {
      stamp = f.dir->stamp();
    } catch (const Failure&) {
    }
  }
  try {
    entries = f.dir->list();
  } catch (const Failure&) {
    stamp.reset();
    return;  // the walk cannot read it either, and skips it
  }
  entries.sort(listed_before);
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const DirEntries::Entry& e = entries[i];
    std::string_view name = entries.name(e);
    if (e.kind == EntryKind::directory && subdirectories_.lists(entries, e))
      f.subdirectories.emplace_back(name);
    else if (archives_.lists(entries, e))
      f.archives.emplace_back(name);
  }
  if (stamp) paused_ = !listed_(*stamp, std::move(entries));
}

void TreePlan::enter(Frame& top) {
  const std::string& name = top.subdirectories[top.next++];
  // Beyond the budget the subtree is left to the scan, which reads its
  // archives itself.
  if (!budget_->take_opening()) return;
  std::shared_ptr<Directory> sub;
  try {
    sub = top.dir->open_directory(name);
  } catch (const Failure& f) {
    budget_->open_failed(f.number);
    return;
  }
  budget_->opened();
  frames_.push_back(
      {held(std::move(sub), budget_), {}, 0, {}, 0, false, std::nullopt});
}

void TreePlan::next(std::size_t most, std::vector<PlannedArchive>& into,
                    const std::atomic<bool>* stop) {
  const std::size_t before = into.size();
  paused_ = false;
  while (into.size() == before && !frames_.empty() && !(stop && *stop) &&
         !paused_) {
    Frame& top = frames_.back();
    if (!top.listed) {
      top.listed = true;
      list(top);
      continue;
    }
    if (top.next < top.subdirectories.size()) {
      enter(top);
      continue;
    }
    // After its subdirectories, the directory's own archives, a few at a
    // time: a directory may hold thousands.
    while (top.next_archive < top.archives.size() &&
           into.size() - before < most) {
      const std::string& name = top.archives[top.next_archive++];
      FileIdentity id;
      try {
        id = top.dir->identify(name);
      } catch (const Failure&) {
        continue;  // gone: the scan will not open it either
      }
      if (!is_planned(id, planned_from_)) continue;
      into.push_back({top.dir, name, id});
    }
    if (top.next_archive == top.archives.size()) {
      if (planned_ && top.stamp) planned_(*top.stamp, top.dir);
      frames_.pop_back();
    }
  }
}

}  // namespace mapscan
