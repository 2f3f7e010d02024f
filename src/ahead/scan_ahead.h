// ScanAhead: worker threads that search the archives the scan will open
// next, while the walk and the scan run as they would alone.
//
// The walk's order is known: depth first, each directory's subdirectories
// in listing order, then its archives. A planner (whichever worker is free)
// lists the tree in that order (TreePlan), and the workers search the
// archives it finds, at most most_ahead of them beyond the one the scan is at,
// each into an ArchiveLog (LogSearch). The scan takes the log of an archive
// only when it is that very file: a planned archive is matched by device
// and inode, and a searched one only when it is still what it was when the
// worker opened it (size and times too); any other it searches itself. So
// whatever changed since, the scan sees what it would have seen alone.
//
// The threads never take what the run needs: together they hold at most
// the files of their budget (the planner's directories, and every archive
// being searched), and where an open or an allocation fails for want of
// files or memory, the thread gives that archive back to the scan (a
// thread without memory stops; a file the system would not give leaves
// the budget for good). Nothing thrown leaves a thread.
//
// A large archive is searched by several workers at once: the one that
// opened it writes its log, and the others, free of other work, search its
// later ranges (SplitSearch), reading the writer's descriptor at offsets:
// a range takes no file of its own.
//
// Threading: one lock, mutex_, guards the table of jobs, the plan while no
// one plans, every job's log and the ranges of every archive split. The scan's
// thread alone calls take() and archive_listed() and archive_examined(), and
// makes and destroys the pool. A job stops only by its log being abandoned:
// when the scan passes over it, is done with it, or the pool ends. The pool's
// end also sets stop_, the one field read without the lock: by a planner
// between two directories, so that a long plan ends within a step.
//
// What the planner lists it keeps for the walk too (ListingsAhead): the walk
// takes a directory's listing where the directory's stamp is still the one
// it had when listed, and reads it itself otherwise. At most most_listings
// are kept: the planner waits for the walk beyond that (and wakes once the
// walk took half of them), so that it is never more than that many
// directories ahead; a directory the walk listed itself before the planner
// came to it is not kept, nor those before it (the walk is past them).
#pragma once

#include <atomic>
#include <cstdint>
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "ahead/archive_log.h"
#include "ahead/file_budget.h"
#include "ahead/split_search.h"
#include "ahead/tree_plan.h"
#include "cache/result_cache.h"
#include "os/directory.h"
#include "os/mutex.h"
#include "os/session.h"
#include "os/thread.h"
#include "search/search_keys.h"

namespace mapscan {

struct AheadSettings {
  // Threads that search archives ahead of the scan; 0: the scan reads every
  // archive itself. The output is the same either way.
  unsigned threads = 0;
  // The files the process may still open, asked when the pool is made
  // (the Esc trap has its own by then): the threads take only what the run
  // leaves them (FileBudget::for_pool).
  unsigned (*spare_files)() = [] { return plenty_of_files; };
  // Archives under this size are left to the scan: read in one or two
  // reads, they cost it less to open and read than to take from a thread.
  std::uint64_t planned_from = 64000;
  // Archives from this size on (but sparse ones) are searched in ranges of
  // range_reads reads, by several threads at once, where there are two or
  // more (SplitSearch); the tests split even the smallest.
  std::uint64_t split_from = std::uint64_t{24} << 20;
  std::size_t range_reads = 250;
};

class ScanAhead final : public ListingsAhead, public MapListsAhead {
 public:
  // Archives claimed ahead of the scan at most. Among small archives the
  // scan takes one every few tens of microseconds, so the threads must be
  // many archives ahead to keep it from waiting. A log waiting for the scan
  // holds about ArchiveLog::capacity, plus one read where a read is larger;
  // the one being taken up to twice that, until it drops what was taken.
  static constexpr std::size_t most_ahead = 64;
  // Searches the archives (`archives`) of `start` and of its subdirectories
  // (`subdirectories`, all the way down) on `settings.threads` threads,
  // holding at most `files` open files at once, `start` among them; not
  // those the cache (`known`, when given) holds, which the scan takes from
  // it.
  // The map list `map_list` of each directory planned is read ahead too
  // (MapListsAhead), with a cache or without one; none where it is empty.
  ScanAhead(std::shared_ptr<Directory> start, ListingRule subdirectories,
            ListingRule archives, const SearchKeys& keys,
            const AheadSettings& settings, unsigned files,
            const ResultCache* known = nullptr, std::string_view map_list = {});
  // Stops every worker (each within a few reads) and waits for them.
  ~ScanAhead() override;
  ScanAhead(const ScanAhead&) = delete;
  ScanAhead& operator=(const ScanAhead&) = delete;

  // The scan is at an archive that is `now` (examined by name, or opened):
  // the log of its search by a worker, or null when the scan must search it
  // itself. Planned archives before it are dropped; one not planned yet is
  // never planned (the scan has it: a worker would read it again), but for
  // one the workers would split while the plan is at it: the scan waits for
  // it to be planned and opened, as long as a worker lives.
  std::shared_ptr<ArchiveLog> take(const FileIdentity& now) EXCLUDES(mutex_);
  // The scan listed an archive, then examined its name (`archive`: what it
  // is, none where the system examines nothing by name). From the first
  // archive the threads would search (AheadSettings::planned_from; every
  // one where that is 0, known once it is listed; any one not examined),
  // the threads run and the tree is listed ahead: a tree without such
  // archives is walked as on one core, where a second listing of it would
  // only slow the walk. Planning goes on while the walk lists directories
  // itself, so that the threads are ahead when the scan comes to the next
  // archives.
  void archive_listed() EXCLUDES(mutex_);
  void archive_examined(const std::optional<FileIdentity>& archive)
      EXCLUDES(mutex_);
  // The walk's thread: a listing the planner made (see above).
  std::optional<DirEntries> take_listing(const DirStamp& stamp) override
      EXCLUDES(mutex_);

  // The walk's thread: a map list read ahead (see the constructor).
  std::optional<MapListAhead> take_read(std::uint64_t device,
                                        std::uint64_t inode) override
      EXCLUDES(mutex_);

  // Listings kept for the walk at most, in number and in bytes; map lists
  // to be read or read ahead, in number (each of at most most_map_list
  // bytes), the oldest let go first, and of them waiting to be read; the
  // bytes of the map lists read ahead and not yet taken, together (a list
  // that would pass them is left to the walk: the run's memory is bounded).
  static constexpr std::size_t most_map_lists = 128;
  static constexpr std::size_t most_map_lists_to_read = 64;
  static constexpr std::size_t most_map_list = std::size_t{64} << 10;
  static constexpr std::size_t most_map_list_bytes = std::size_t{512} << 10;
  static constexpr std::size_t most_listings = 64;
  static constexpr std::size_t most_listed_bytes = std::size_t{1} << 20;

 private:
  // A planned archive (in the source: the table holds it by pointer).
  struct Job;
  // A job's place in the table, from queued to taken or passed over; here,
  // as the table holds them whole.
  enum class State : std::uint8_t {
    queued,
    opening,  // claimed by a worker, its open's outcome not yet known
    opened,   // at_open is what the worker opened
    given_back,
  };
  struct Slot {
    std::shared_ptr<Job> job;
    State state = State::queued;
    FileIdentity at_open;
  };

  // The threads start and planning may begin (once).
  void start() EXCLUDES(mutex_);
  // Worker `me`'s body.
  void work(std::size_t me) noexcept;
  void work_on(std::size_t me) EXCLUDES(mutex_);
  // The number of the queued job a free worker takes next, if any.
  bool pick(std::uint64_t& number) const REQUIRES(mutex_);
  bool may_plan() const REQUIRES(mutex_);
  // Whether one more worker is wanted awake: see the wake rule in the
  // source.
  bool wake_wanted() const REQUIRES(mutex_);
  // Job `number`'s slot, or null once the scan is past it.
  Slot* slot(std::uint64_t number) REQUIRES(mutex_);
  // Plans up to `most` archives with the plan checked out of the pool (no
  // one else plans then), fewer once one to split is among them; none
  // but listings where not `archives`; the jobs found, in the walk's order.
  std::vector<std::shared_ptr<Job>> plan_with(TreePlan& plan, std::size_t most)
      EXCLUDES(mutex_);
  // The worker's search of job `number`; false when it has no memory left
  // to go on with.
  bool search(std::size_t me, std::uint64_t number, Job& job,
              class LogSearch& searcher) EXCLUDES(mutex_);
  // The archive opened as `id` searched in ranges by the workers, worker
  // `me` writing its log; false when that could not begin (no memory).
  bool split(std::size_t me, ArchiveFile& file, const FileIdentity& id,
             Job& job, LogSearch::End& end) EXCLUDES(mutex_);
  // The place in the table of the job planned as `id` (its size if none).
  std::size_t find(const FileIdentity& id) const REQUIRES(mutex_);
  // Whether a worker lives that the scan may wait for, and the wait (the
  // scan's: for a job to be planned, claimed or opened).
  bool waits_for_workers() const REQUIRES(mutex_);
  void wait_for_workers(MutexLock& lock) REQUIRES(mutex_);
  // Whether an archive that is `id` is searched in ranges.
  bool splits(const FileIdentity& id) const;
  // A range of a split archive no one searches yet, claimed.
  bool claim_range(std::shared_ptr<SplitSearch>& split, std::size_t& range)
      REQUIRES(mutex_);
  bool range_queued() const REQUIRES(mutex_);
  // Opens the job's archive within the budget and tells the scan what it
  // opened, or that it gave the job back. False when given back; `go_on`
  // false then when the worker has no memory left.
  bool open(std::uint64_t number, Job& job, std::unique_ptr<ArchiveFile>& file,
            FileIdentity& id, bool& go_on) EXCLUDES(mutex_);
  // The open's outcome, for the scan waiting in take(), and whether no
  // page of the archive was dirty at it (carried with the log).
  void opened(std::uint64_t number, const FileIdentity* at_open,
              bool settled = false) EXCLUDES(mutex_);

  // The planner's listing of a directory, for the walk.
  // Whether there is room for more.
  bool listed(const DirStamp& stamp, DirEntries&& entries) EXCLUDES(mutex_);
  struct Listed {
    DirStamp stamp;
    DirEntries entries;
    std::size_t bytes;
  };

  const SearchKeys& keys_;
  const ResultCache* const known_;
  const unsigned threads_;
  const std::size_t ahead_;
  // A worker waiting for room is woken only once this much is made, so that
  // one wake serves several archives.
  const std::size_t batch_;
  const std::shared_ptr<FileBudget> budget_;

  Mutex mutex_;
  // Workers wait on work_ for a job or for planning to do; the scan alone
  // waits on opened_, for the job it takes to be opened or given back.
  CondVar work_;
  CondVar opened_;
  // The ranges of split archives: every change of their states.
  CondVar ranges_changed_;
  // Set under mutex_; read unlocked by the planner between its steps.
  std::atomic<bool> stop_{false};
  // The plan of the tree, here while no one plans: a planner checks it out
  // and puts it back. Null while someone plans, and once the tree is done.
  std::unique_ptr<TreePlan> plan_ GUARDED_BY(mutex_);
  // The plan ran out: every archive is planned.
  bool tree_done_ GUARDED_BY(mutex_) = false;
  bool may_plan_ GUARDED_BY(mutex_) = false;  // the scan reached an archive
  // The table: planned archives in the walk's order, from the first not
  // yet taken, which is job number first_.
  std::deque<Slot> table_ GUARDED_BY(mutex_);
  // Archives the scan reached before they were planned, in its order:
  // never planned. Those before one met in planning are dropped then (the
  // plan goes in the scan's order), and all once the scan takes a planned
  // one (the plan is ahead of it); at most most_reached.
  static constexpr std::size_t most_reached = 1024;
  std::vector<FileIdentity> reached_ GUARDED_BY(mutex_);
  // The listings kept for the walk, in the order it enters their
  // directories, and their bytes.
  std::deque<Listed> listings_ GUARDED_BY(mutex_);
  std::size_t listed_bytes_ GUARDED_BY(mutex_) = 0;
  // The planner waits for room among the listings.
  bool listings_full_ GUARDED_BY(mutex_) = false;
  // Directories the walk listed itself since it last took a listing, in
  // its order, as their stamps' device and inode; at most most_reached.
  std::vector<DirStamp> walked_ GUARDED_BY(mutex_);
  // The map lists to be read by a worker (which holds its directory until
  // then) or read, in the order the walk scans their directories; numbered
  // so that a worker finds its own again.
  struct MapListJob {
    std::uint64_t number;
    std::uint64_t device, inode;     // the directory's
    std::shared_ptr<Directory> dir;  // while queued or read
    bool claimed = false;
    bool done = false;
    std::optional<MapListAhead> read;
  };
  void directory_planned(const DirStamp& stamp,
                         const std::shared_ptr<Directory>& dir)
      EXCLUDES(mutex_);
  // A worker's read of one; false when there is none to read.
  bool read_map_list() EXCLUDES(mutex_);
  bool map_list_to_read() const REQUIRES(mutex_);
  const std::string map_list_;
  std::deque<MapListJob> map_lists_ GUARDED_BY(mutex_);
  std::uint64_t map_list_numbers_ GUARDED_BY(mutex_) = 0;
  std::size_t map_lists_queued_ GUARDED_BY(mutex_) = 0;  // not claimed
  // Whether a job planned as `id` is one the scan reached (see reached_).
  bool reached(const FileIdentity& id) REQUIRES(mutex_);
  void note_reached(const FileIdentity& id) REQUIRES(mutex_);
  std::uint64_t first_ GUARDED_BY(mutex_) = 0;
  // Slots claimed by a worker, not yet taken or passed over.
  std::size_t claimed_ GUARDED_BY(mutex_) = 0;
  // Workers not waiting on work_, and those waiting.
  unsigned running_ GUARDED_BY(mutex_) = 0;
  unsigned idle_ GUARDED_BY(mutex_) = 0;
  // Workers whose body has ended (for want of memory, or at the end).
  std::size_t exited_ GUARDED_BY(mutex_) = 0;
  bool scan_waiting_ GUARDED_BY(mutex_) = false;
  // Each worker's job while it searches it (a slot per worker), so that
  // the pool's end stops it.
  std::vector<std::shared_ptr<Job>> current_ GUARDED_BY(mutex_);
  // Archives being searched in ranges, in the order they were opened.
  std::vector<std::shared_ptr<SplitSearch>> splits_ GUARDED_BY(mutex_);
  // Each worker's search of ranges, made when it first needs one: touched
  // by that worker alone.
  std::vector<std::unique_ptr<SplitSearch::Stream>> streams_;
  // Started with the first archive, and only touched, by the scan.
  std::vector<Thread> workers_;
  bool started_ = false;
  const std::uint64_t planned_from_;
  const std::uint64_t split_from_;
  const std::size_t range_reads_;
};

}  // namespace mapscan
