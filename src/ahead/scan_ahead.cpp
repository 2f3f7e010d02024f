#include "ahead/scan_ahead.h"

#include <algorithm>
#include <new>
#include <system_error>

#include "ahead/log_search.h"
#include "os/failure.h"

namespace mapscan {

// Its fields are set before it is queued and never change; its log guards
// itself (under mutex_).
struct ScanAhead::Job {
  Job(PlannedArchive a, Mutex& lock)
      : dir(std::move(a.dir)),
        name(std::move(a.name)),
        planned(a.identity),
        log(lock) {}
  std::shared_ptr<Directory> dir;
  std::string name;
  FileIdentity planned;  // device and inode when planned
  ArchiveLog log;
};

ScanAhead::ScanAhead(std::shared_ptr<Directory> start,
                     ListingRule subdirectories, ListingRule archives,
                     const SearchKeys& keys, const AheadSettings& settings,
                     unsigned files, const ResultCache* known,
                     std::string_view map_list)
    : keys_(keys),
      known_(known),
      threads_(settings.threads),
      ahead_(most_ahead),
      batch_(std::max(1U, settings.threads)),
      budget_(std::make_shared<FileBudget>(files)),
      // Each thread has a core of its own (the scan's is kept): with two
      // workers or more, a taker of the lock may spin.
      mutex_(settings.threads >= 2 ? Mutex::spins_for_many : 0),
      map_list_(map_list),
      planned_from_(settings.planned_from),
      split_from_(settings.split_from),
      range_reads_(std::max<std::size_t>(1, settings.range_reads)) {
  MutexLock lock(mutex_);
  // A slot per worker: claiming a job never allocates.
  current_.resize(threads_);
  streams_.resize(threads_);
  if (budget_->take()) {
    plan_ = std::make_unique<TreePlan>(
        std::move(start), std::move(subdirectories), std::move(archives),
        budget_, settings.planned_from);
    plan_->on_listed([this](const DirStamp& stamp, DirEntries&& entries) {
      return listed(stamp, std::move(entries));
    });
    if (!map_list.empty())
      plan_->on_planned(
          [this](const DirStamp& stamp, const std::shared_ptr<Directory>& dir) {
            directory_planned(stamp, dir);
          });
  } else
    tree_done_ = true;  // no file to plan with: the scan reads alone
}

ScanAhead::~ScanAhead() {
  {
    MutexLock lock(mutex_);
    stop_ = true;
    for (Slot& s : table_) s.job->log.abandon(mutex_);
    for (auto& job : current_)
      if (job) job->log.abandon(mutex_);
  }
  work_.notify_all();
  opened_.notify_all();
  ranges_changed_.notify_all();
  for (Thread& t : workers_) t.join();
}

ScanAhead::Slot* ScanAhead::slot(std::uint64_t number) {
  if (number < first_ || number - first_ >= table_.size()) return nullptr;
  return &table_[number - first_];
}

bool ScanAhead::splits(const FileIdentity& id) const {
  // With one worker there is no other to search a range; a sparse archive
  // takes the scan as long as its data, and its holes are read here.
  return threads_ >= 2 && !id.sparse && id.size >= split_from_ &&
         SplitSearch::ranges_of(id.size, range_reads_) >= 2;
}

bool ScanAhead::pick(std::uint64_t& number) const {
  // The archive the scan opens next is left to it while there is other
  // work: searched here, the scan would only wait for it, idle. But not
  // one the workers split: together they search it sooner.
  if (!table_.empty() && table_.front().state == State::queued &&
      splits(table_.front().job->planned)) {
    number = first_;
    return true;
  }
  for (std::size_t i = 1; i < table_.size(); ++i)
    if (table_[i].state == State::queued) {
      number = first_ + i;
      return true;
    }
  if (!table_.empty() && table_.front().state == State::queued && tree_done_) {
    number = first_;
    return true;
  }
  return false;
}

bool ScanAhead::may_plan() const {
  return plan_ && may_plan_ && !tree_done_ && !stop_ && claimed_ < ahead_ &&
         !listings_full_;
}

// The wake rule. A worker that runs takes the next job itself once it is
// done, so a waiting one is woken only when there is work and room for a
// batch of jobs: each wake then serves several archives, where a wake per
// archive made two system calls for each. Whenever there is work and room,
// either a worker runs or the scan, taking the archives before it, makes
// room for a batch.
bool ScanAhead::wake_wanted() const {
  if (idle_ == 0 || stop_) return false;
  // A range is work of an archive already claimed: no room needed.
  if (range_queued()) return true;
  if (claimed_ >= ahead_ || ahead_ - claimed_ < batch_) return false;
  std::uint64_t number = 0;
  return pick(number) || may_plan();
}

void ScanAhead::work(std::size_t me) noexcept {
  {
    MutexLock lock(mutex_);
    ++running_;
  }
  try {
    work_on(me);
  } catch (...) {
    // No memory for the worker's own search: it stops before it claims a
    // job, and the others (or the scan) search what it would have.
  }
  MutexLock lock(mutex_);
  --running_;
  ++exited_;
  if (scan_waiting_) opened_.notify_one();
}

void ScanAhead::work_on(std::size_t me) {
  LogSearch searcher(keys_);
  MutexLock lock(mutex_);
  while (!stop_) {
    std::uint64_t number = 0;
    std::shared_ptr<SplitSearch> split;
    std::size_t range = 0;
    // The ranges of an archive begun come first: the scan reaches it
    // before any archive still queued.
    if (range_queued()) {
      if (!streams_[me]) {
        lock.unlock();
        try {
          streams_[me] = std::make_unique<SplitSearch::Stream>(keys_);
        } catch (const std::bad_alloc&) {
          lock.lock();
          return;
        }
        lock.lock();
        continue;
      }
      if (claim_range(split, range)) {
        if (wake_wanted()) work_.notify_one();
        lock.unlock();
        split->search(range, *streams_[me]);
        split.reset();
        lock.lock();
        continue;
      }
    }
    // The plan first: the walk needs its listings sooner.
    if (map_list_to_read() && !(may_plan() && plan_)) {
      lock.unlock();
      read_map_list();
      lock.lock();
    } else if (claimed_ < ahead_ && pick(number)) {
      Slot& s = table_[number - first_];
      s.state = State::opening;
      ++claimed_;
      if (scan_waiting_) opened_.notify_one();
      std::shared_ptr<Job> job = s.job;
      current_[me] = job;
      if (wake_wanted()) work_.notify_one();
      lock.unlock();
      const bool go_on = search(me, number, *job, searcher);
      lock.lock();
      current_[me] = nullptr;
      if (!go_on) return;
    } else if (may_plan()) {
      std::unique_ptr<TreePlan> plan = std::move(plan_);
      const std::size_t room = ahead_ - claimed_;
      lock.unlock();
      std::vector<std::shared_ptr<Job>> planned = plan_with(*plan, room);
      const bool done = plan->done();
      lock.lock();
      if (done)
        tree_done_ = true;
      else
        plan_ = std::move(plan);
      try {
        for (auto& job : planned)
          if (!reached(job->planned))
            table_.push_back({std::move(job), State::queued, {}});
      } catch (const std::bad_alloc&) {
        // Those not queued are not planned: the scan searches them.
      }
      if (wake_wanted()) work_.notify_one();
      if (scan_waiting_) opened_.notify_one();
    } else {
      --running_;
      ++idle_;
      work_.wait(lock);
      --idle_;
      ++running_;
    }
  }
}

std::vector<std::shared_ptr<ScanAhead::Job>> ScanAhead::plan_with(
    TreePlan& plan, std::size_t most) {
  std::vector<std::shared_ptr<Job>> planned;
  try {
    // As many as there is room for, though they lie in many directories:
    // each planning is a trip through the lock and a wake.
    // But one the workers split goes at once: the scan may wait for it.
    std::vector<PlannedArchive> found;
    bool to_split = false;
    while (found.size() < most && !plan.done() && !stop_ && !to_split) {
      const std::size_t from = found.size();
      plan.next(most - found.size(), found, &stop_);
      to_split = std::any_of(
          found.begin() + static_cast<std::ptrdiff_t>(from), found.end(),
          [&](const PlannedArchive& a) { return splits(a.identity); });
      if (plan.paused()) break;  // until the walk takes what is listed
    }
    planned.reserve(found.size());
    for (PlannedArchive& a : found)
      if (!known_ || !known_->knows(a.identity))
        planned.push_back(std::make_shared<Job>(std::move(a), mutex_));
  } catch (const std::bad_alloc&) {
    plan.abandon();  // no memory to plan with: the scan reads alone
  }
  return planned;
}

void ScanAhead::opened(std::uint64_t number, const FileIdentity* at_open,
                       bool settled) {
  bool wake = false;
  {
    MutexLock lock(mutex_);
    Slot* s = slot(number);
    if (!s) return;  // the scan is past it
    s->state = at_open ? State::opened : State::given_back;
    if (at_open) s->at_open = *at_open;
    s->job->log.opened_settled(settled, mutex_);
    wake = scan_waiting_;
  }
  if (wake) opened_.notify_one();
}

bool ScanAhead::open(std::uint64_t number, Job& job,
                     std::unique_ptr<ArchiveFile>& file, FileIdentity& id,
                     bool& go_on) {
  // Without the budget's files the archive is not opened here at all.
  if (!budget_->take_opening()) {
    opened(number, nullptr);
    return false;
  }
  int failure = 0;
  try {
    file = job.dir->open_archive(job.name);
    id = file->identify();
    // Asked here, before any read of this open (the ranges of a split
    // archive read its descriptor too), as the scan asks at its own: the
    // cache keeps this search by it (see result_cache.h).
    const bool settled = known_ && known_->wants_settled(id) && file->settled();
    budget_->opened();
    opened(number, &id, settled);
    return true;
  } catch (const Failure& f) {
    failure = f.number;
  } catch (const std::bad_alloc&) {
    failure = err::out_of_memory;
  }
  // Closed without a word where it goes: the scan's own close is the one
  // whose failure counts.
  file.reset();
  budget_->open_failed(failure);
  opened(number, nullptr);
  go_on = failure != err::out_of_memory;
  return false;
}

bool ScanAhead::search(std::size_t me, std::uint64_t number, Job& job,
                       LogSearch& searcher) {
  std::unique_ptr<ArchiveFile> file;
  FileIdentity id;
  bool go_on = true;
  if (!open(number, job, file, id, go_on)) return go_on;
  LogSearch::End end = LogSearch::End::logged;
  if (!split(me, *file, id, job, end)) end = searcher.search(*file, job.log);
  file.reset();
  budget_->closed();
  return end != LogSearch::End::no_memory;
}

bool ScanAhead::split(std::size_t me, ArchiveFile& file, const FileIdentity& id,
                      Job& job, LogSearch::End& end) {
  // Read at many offsets at once, an archive on a disk would cost a seek
  // for each: only one in memory is split.
  if (!splits(id) || !file.cached()) return false;
  std::shared_ptr<SplitSearch> split;
  try {
    if (!streams_[me])
      streams_[me] = std::make_unique<SplitSearch::Stream>(keys_);
    split = std::make_shared<SplitSearch>(file, id.size, range_reads_, job.log,
                                          mutex_, ranges_changed_, stop_);
    MutexLock lock(mutex_);
    splits_.push_back(split);
  } catch (const std::bad_alloc&) {
    return false;  // searched by this worker alone
  }
  {
    MutexLock lock(mutex_);
    if (wake_wanted()) work_.notify_one();
  }
  end = split->write(*streams_[me]);
  MutexLock lock(mutex_);
  splits_.erase(std::find(splits_.begin(), splits_.end(), split));
  return true;
}

bool ScanAhead::range_queued() const {
  for (const auto& s : splits_)
    if (s->queued(mutex_)) return true;
  return false;
}

bool ScanAhead::claim_range(std::shared_ptr<SplitSearch>& split,
                            std::size_t& range) {
  for (const auto& s : splits_)
    if (s->claim(range, mutex_)) {
      split = s;
      return true;
    }
  return false;
}

bool ScanAhead::reached(const FileIdentity& id) {
  const auto it =
      std::find_if(reached_.begin(), reached_.end(),
                   [&](const FileIdentity& r) { return r.same_inode(id); });
  if (it == reached_.end()) return false;
  reached_.erase(reached_.begin(), it + 1);
  return true;
}

void ScanAhead::note_reached(const FileIdentity& id) {
  // Past the bound the oldest is forgotten: at worst read twice.
  if (reached_.size() >= most_reached) reached_.erase(reached_.begin());
  try {
    reached_.push_back(id);
  } catch (const std::bad_alloc&) {
  }
}

void ScanAhead::archive_listed() {
  if (planned_from_ == 0) start();
}

void ScanAhead::archive_examined(const std::optional<FileIdentity>& archive) {
  if (!archive || is_planned(*archive, planned_from_)) start();
}

void ScanAhead::start() {
  if (started_) return;
  started_ = true;
  // Where the system gives fewer threads (or none), fewer search ahead (or
  // the scan reads alone, as on one core).
  try {
    workers_.reserve(threads_);
    for (std::size_t i = 0; i < threads_; ++i)
      workers_.emplace_back([this, i] { work(i); });
  } catch (const std::system_error&) {
  } catch (const std::bad_alloc&) {
  }
  bool wake = false;
  {
    MutexLock lock(mutex_);
    may_plan_ = true;
    wake = wake_wanted();
  }
  if (wake) work_.notify_one();
}

std::size_t ScanAhead::find(const FileIdentity& id) const {
  std::size_t at = 0;
  while (at < table_.size() && !table_[at].job->planned.same_inode(id)) ++at;
  return at;
}

bool ScanAhead::waits_for_workers() const {
  return workers_.size() > exited_ && !stop_;
}

void ScanAhead::wait_for_workers(MutexLock& lock) {
  if (wake_wanted()) work_.notify_one();
  scan_waiting_ = true;
  opened_.wait(lock);
  scan_waiting_ = false;
}

std::shared_ptr<ArchiveLog> ScanAhead::take(const FileIdentity& now) {
  MutexLock lock(mutex_);
  std::size_t at = find(now);
  // An archive the workers split, not planned yet while nothing beyond it
  // is (the plan is at it: the scan has just started them there): they
  // search it together sooner than the scan alone, so the scan waits for
  // the plan to reach it, while a worker lives to plan.
  if (at == table_.size() && splits(now)) {
    while (table_.empty() && !tree_done_ && waits_for_workers())
      wait_for_workers(lock);
    at = find(now);
  }
  if (at == table_.size()) {
    note_reached(now);
    return nullptr;
  }
  reached_.clear();
  // The scan is past every archive planned before this one.
  for (std::size_t i = 0; i < at; ++i) {
    Slot& s = table_.front();
    s.job->log.abandon(mutex_);
    if (s.state != State::queued) --claimed_;
    table_.pop_front();
    ++first_;
  }
  // Its worker has opened it, or given it back, before it is known whether
  // its log is of this very file. (Only the scan takes slots out of the
  // table, so this one stays at its front.)
  // One the workers split is theirs to open first (see pick).
  while (table_.front().state == State::opening ||
         (table_.front().state == State::queued &&
          splits(table_.front().job->planned) && claimed_ < ahead_ &&
          waits_for_workers()))
    wait_for_workers(lock);
  Slot& s = table_.front();
  std::shared_ptr<Job> job = std::move(s.job);
  const bool claimed = s.state != State::queued;
  const bool same = s.state == State::opened && s.at_open.unchanged(now);
  if (claimed) --claimed_;
  table_.pop_front();
  ++first_;
  const bool wake = wake_wanted();
  if (claimed && !same) job->log.abandon(mutex_);
  lock.unlock();
  if (wake) work_.notify_one();
  if (!same) return nullptr;
  // The log lives as long as the job; the scan holds both through it.
  return {job, &job->log};
}

namespace {
bool same_directory(const DirStamp& a, const DirStamp& b) {
  return a.device == b.device && a.inode == b.inode;
}
}  // namespace

bool ScanAhead::listed(const DirStamp& stamp, DirEntries&& entries) {
  MutexLock lock(mutex_);
  const auto walked =
      std::find_if(walked_.begin(), walked_.end(),
                   [&](const DirStamp& w) { return same_directory(w, stamp); });
  if (walked != walked_.end()) {
    // The walk is past it, and past every one kept before it.
    walked_.erase(walked_.begin(), walked + 1);
    listings_.clear();
    listed_bytes_ = 0;
    return true;
  }
  try {
    const std::size_t bytes = sizeof(Listed) + entries.shrink_to_fit();
    if (bytes <= most_listed_bytes) {
      listings_.push_back({stamp, std::move(entries), bytes});
      listed_bytes_ += bytes;
      while (listed_bytes_ > most_listed_bytes) {
        listed_bytes_ -= listings_.front().bytes;
        listings_.pop_front();
      }
    }
  } catch (const std::bad_alloc&) {
    // Not kept: the walk lists that directory itself.
  }
  listings_full_ = listings_.size() >= most_listings;
  return !listings_full_;
}

std::optional<DirEntries> ScanAhead::take_listing(const DirStamp& stamp) {
  std::optional<DirEntries> entries;
  bool wake = false;
  {
    MutexLock lock(mutex_);
    const auto it =
        std::find_if(listings_.begin(), listings_.end(),
                     [&](const Listed& l) { return l.stamp == stamp; });
    if (it != listings_.end()) {
      entries.emplace(std::move(it->entries));
      const auto end = it + 1;
      for (auto i = listings_.begin(); i != end; ++i) listed_bytes_ -= i->bytes;
      listings_.erase(listings_.begin(), end);
      walked_.clear();
    } else {
      if (walked_.size() >= most_reached) walked_.erase(walked_.begin());
      try {
        walked_.push_back(stamp);
      } catch (const std::bad_alloc&) {
      }
      // Not what the walk meets, or no longer as listed: a planner that
      // waits for room is never held by it.
      if (listings_full_ && !listings_.empty()) {
        listed_bytes_ -= listings_.front().bytes;
        listings_.pop_front();
      }
    }
    if (listings_full_ && listings_.size() <= most_listings / 2) {
      listings_full_ = false;
      wake = wake_wanted();
    }
  }
  if (wake) work_.notify_one();
  return entries;
}

void ScanAhead::directory_planned(const DirStamp& stamp,
                                  const std::shared_ptr<Directory>& dir) {
  // Each one waiting holds its directory: a few, and only while the
  // budget has room to spare for the plan.
  if (budget_->left() < 4 * FileBudget::opening) return;
  bool wake = false;
  {
    MutexLock lock(mutex_);
    if (map_lists_queued_ >= most_map_lists_to_read) return;
    try {
      map_lists_.push_back({map_list_numbers_++,
                            stamp.device,
                            stamp.inode,
                            dir,
                            false,
                            false,
                            {}});
    } catch (const std::bad_alloc&) {
      return;  // the walk opens that one itself
    }
    ++map_lists_queued_;
    while (map_lists_.size() > most_map_lists) {
      if (!map_lists_.front().claimed && !map_lists_.front().done)
        --map_lists_queued_;
      map_lists_.pop_front();
    }
    // A worker that runs reads what is queued once it is free; one that
    // waits is woken once a few are queued, so that a wake serves them all.
    wake = idle_ > 0 && (running_ == 0 || map_lists_queued_ % 4 == 0);
  }
  if (wake) work_.notify_one();
}

bool ScanAhead::map_list_to_read() const { return map_lists_queued_ > 0; }

bool ScanAhead::read_map_list() {
  std::uint64_t number = 0;
  std::shared_ptr<Directory> dir;
  {
    MutexLock lock(mutex_);
    for (MapListJob& job : map_lists_)
      if (!job.claimed && !job.done) {
        job.claimed = true;
        --map_lists_queued_;
        number = job.number;
        dir = std::move(job.dir);
        break;
      }
  }
  if (!dir) return false;
  std::optional<MapListAhead> read;
  if (budget_->take_opening()) {
    try {
      read = dir->read_map_list(map_list_, most_map_list);
    } catch (const Failure&) {
    } catch (const std::bad_alloc&) {
    }
    budget_->give(FileBudget::opening);
  }
  dir.reset();
  MutexLock lock(mutex_);
  if (read) {
    std::size_t held = read->bytes.size();
    for (const MapListJob& job : map_lists_)
      if (job.read) held += job.read->bytes.size();
    if (held > most_map_list_bytes) read.reset();
  }
  for (MapListJob& job : map_lists_)
    if (job.number == number) {
      job.done = true;
      job.read = std::move(read);
      break;
    }
  return true;
}

std::optional<MapListAhead> ScanAhead::take_read(std::uint64_t device,
                                                 std::uint64_t inode) {
  MutexLock lock(mutex_);
  const auto it = std::find_if(map_lists_.begin(), map_lists_.end(),
                               [&](const MapListJob& j) {
                                 return j.device == device && j.inode == inode;
                               });
  if (it == map_lists_.end()) return std::nullopt;
  std::optional<MapListAhead> read;
  if (it->done) read = std::move(it->read);
  const auto end = it + 1;
  for (auto i = map_lists_.begin(); i != end; ++i)
    if (!i->claimed && !i->done) --map_lists_queued_;
  // Their directories are closed by whichever thread lets them go last.
  map_lists_.erase(map_lists_.begin(), end);
  return read;
}

}  // namespace mapscan
