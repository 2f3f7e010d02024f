// ScanAhead: worker threads that search the archives the scan will open
// next, while the walk and the scan run as they would alone.
//
// The walk's order is known: depth first, each directory's subdirectories
// in listing order, then its archives. A planner (whichever worker is free)
// lists the tree in that order (TreePlan), and the workers search the
// archives it finds, at most `ahead` of them beyond the one the scan is at,
// each into an ArchiveLog. The scan takes the log of an archive only when
// it is that very file: a planned archive is matched by device and inode,
// and a searched one only when it is still what it was when the worker
// opened it (size and times too); any other it searches itself. So whatever
// changed since, the scan sees what it would have seen alone.
//
// The threads never take what the run needs: together they hold at most
// the files of their budget (the planner's directories, and every archive
// being searched), and where an open or an allocation fails for want of
// files or memory, the thread gives that archive back to the scan (a
// thread without memory stops; a file the system would not give leaves
// the budget for good). Nothing thrown leaves a thread.
#pragma once

#include <atomic>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "os/directory.h"
#include "os/failure.h"
#include "os/mutex.h"
#include "os/thread.h"
#include "scan/archive_log.h"
#include "scan/file_budget.h"
#include "scan/result_cache.h"
#include "scan/search_keys.h"
#include "scan/tree_plan.h"

namespace mapscan {

class ScanAhead {
 public:
  // The fewest files worth searching ahead with: the start directory held,
  // and an archive being opened.
  static constexpr unsigned least_files = 4;
  // Searches the archives (`archives`) of `start` and of its subdirectories
  // (`subdirectories`, all the way down) on `threads` threads, holding at
  // most `files` open files at once, `start` among them; not those the
  // cache (`known`, when given) holds, which the scan takes from it.
  ScanAhead(std::shared_ptr<Directory> start, ListingRule subdirectories,
            ListingRule archives, const SearchKeys& keys, unsigned threads,
            unsigned files, const ResultCache* known = nullptr);
  // Stops every worker (each within one read) and waits for them.
  ~ScanAhead();
  ScanAhead(const ScanAhead&) = delete;
  ScanAhead& operator=(const ScanAhead&) = delete;

  // The scan is at an archive that is `now` (examined by name, or opened):
  // the log of its search by a worker, or null when the scan must search it
  // itself. Planned archives
  // before it are dropped.
  std::shared_ptr<ArchiveLog> take(const FileIdentity& now);
  // The scan searches the archive that is `id` itself, from a start of the
  // threads at that archive on (see DirectoryScan): it is not planned.
  void searched_here(const FileIdentity& id) EXCLUDES(mutex_);
  // Whether the scan is among a directory's archives. Only then is the
  // tree listed ahead: while the walk lists directories itself, listing
  // them twice at once would slow it, and there is nothing to search yet.
  // Called by the scan's thread only.
  void among_archives(bool among);

 private:
  struct Job;
  void work() noexcept;
  void work_on();
  // The queued job a free worker takes, if any.
  std::shared_ptr<Job> pick() const REQUIRES(mutex_);
  // Plans on until a job is added or the tree is done: called with the
  // lock held, it lets it go while it plans.
  void plan() REQUIRES(mutex_);
  // False when the worker has no memory left to go on with.
  bool search(Job& job, EntityScanner& scanner, std::vector<RawEntry>& found);
  // The job's archive could not be opened: the scan searches it.
  void give_back(Job& job) EXCLUDES(mutex_);
  // Its worker stops at its next read, or its next wait for room.
  static void drop(Job& job);

  const SearchKeys& keys_;
  const ResultCache* const known_;
  const unsigned threads_;
  const std::size_t ahead_;
  const std::shared_ptr<FileBudget> budget_;

  Mutex mutex_;
  // Workers wait on work_ for a job or for planning to do, and are woken
  // one per job or room made; the scan alone waits on opened_, for the job
  // it takes to be opened or given back. (A job's state and its open's
  // outcome are under mutex_ too: see Job.)
  CondVar work_;
  CondVar opened_;
  std::atomic<bool> stop_{false};
  // The plan of the tree; only the one planning (planning_, set under the
  // lock) touches it, and it does so unlocked. Null without a file to plan
  // with.
  std::optional<TreePlan> plan_;
  bool planning_ GUARDED_BY(mutex_) = false;
  // The plan ran out: every archive is planned.
  bool tree_done_ GUARDED_BY(mutex_) = false;
  bool may_plan_ GUARDED_BY(mutex_) = false;  // the scan is among archives
  // Archives the scan searches itself, never planned.
  std::vector<FileIdentity> searched_here_ GUARDED_BY(mutex_);
  // Planned archives in the walk's order, from the first not yet taken.
  std::deque<std::shared_ptr<Job>> jobs_ GUARDED_BY(mutex_);
  // jobs_ claimed by a worker, not yet taken.
  std::size_t searching_ GUARDED_BY(mutex_) = 0;
  // Being searched, taken or not.
  std::vector<std::shared_ptr<Job>> active_ GUARDED_BY(mutex_);
  // Started with the first archive, and only touched, by the scan.
  std::vector<Thread> workers_;
  bool started_ = false;
};

}  // namespace mapscan
