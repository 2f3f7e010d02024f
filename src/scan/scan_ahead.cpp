#include "scan/scan_ahead.h"

#include <algorithm>
#include <new>
#include <system_error>

#include "os/failure.h"
#include "scan/archive_search.h"

namespace mapscan {

struct ScanAhead::Job {
  enum class State : std::uint8_t { queued, searching };
  std::shared_ptr<Directory> dir;
  std::string name;
  FileIdentity planned;  // device and inode when planned
  State state = State::queued;
  // Set under the pool's lock once the worker tried to open the archive.
  bool opened = false, open_failed = false;
  FileIdentity at_open;
  ArchiveLog log;
  std::atomic<bool> cancelled{false};
};

ScanAhead::ScanAhead(std::shared_ptr<Directory> start,
                     ListingRule subdirectories, ListingRule archives,
                     const SearchKeys& keys, unsigned threads, unsigned files,
                     const ResultCache* known)
    : keys_(keys),
      known_(known),
      threads_(threads),
      ahead_(2 * std::size_t{threads}),
      budget_(std::make_shared<FileBudget>(files)) {
  // Every worker has at most one job at a time: claiming one never
  // allocates.
  active_.reserve(threads_);
  if (budget_->take())
    plan_.emplace(std::move(start), std::move(subdirectories),
                  std::move(archives), budget_);
  else
    tree_done_ = true;  // no file to plan with: the scan reads alone
}

ScanAhead::~ScanAhead() {
  {
    MutexLock lock(mutex_);
    stop_ = true;
    for (auto& job : jobs_) drop(*job);
    for (auto& job : active_) drop(*job);
  }
  work_.notify_all();
  opened_.notify_all();
  for (Thread& t : workers_) t.join();
}

void ScanAhead::plan() {
  planning_ = true;
  mutex_.unlock();
  std::vector<std::shared_ptr<Job>> planned;
  // Only the planner touches plan_, so it works on it unlocked.
  try {
    std::vector<PlannedArchive> found;
    plan_->next(ahead_, found, &stop_);
    for (PlannedArchive& a : found) {
      if (known_ && known_->knows(a.identity)) continue;
      auto job = std::make_shared<Job>();
      job->dir = std::move(a.dir);
      job->name = std::move(a.name);
      job->planned = a.identity;
      planned.push_back(std::move(job));
    }
  } catch (const std::bad_alloc&) {
    plan_->abandon();  // no memory to plan with: the scan reads alone
  }
  const bool done = plan_->done();
  mutex_.lock();
  planning_ = false;
  tree_done_ = done;
  std::size_t queued = 0;
  try {
    for (auto& job : planned) {
      const FileIdentity& id = job->planned;
      if (std::any_of(searched_here_.begin(), searched_here_.end(),
                      [&](const FileIdentity& here) {
                        return here.device == id.device &&
                               here.inode == id.inode;
                      }))
        continue;
      jobs_.push_back(std::move(job));
      ++queued;
    }
  } catch (const std::bad_alloc&) {
    // Those not queued are not planned: the scan searches them.
  }
  // The planner takes one itself; the others are for those waiting.
  if (queued > 1 || done) work_.notify_all();
}

std::shared_ptr<ScanAhead::Job> ScanAhead::pick() const {
  // The archive the scan opens next is left to it while there is other
  // work: searched here, the scan would only wait for it, idle.
  for (std::size_t i = 1; i < jobs_.size(); ++i)
    if (jobs_[i]->state == Job::State::queued) return jobs_[i];
  if (!jobs_.empty() && jobs_.front()->state == Job::State::queued &&
      tree_done_)
    return jobs_.front();
  return nullptr;
}

void ScanAhead::work() noexcept {
  try {
    work_on();
  } catch (...) {
    // No memory for the worker's own search: it stops before it claims a
    // job, and the others (or the scan) search what it would have.
  }
}

void ScanAhead::work_on() {
  EntityScanner scanner(keys_);
  std::vector<RawEntry> found;
  MutexLock lock(mutex_);
  while (!stop_) {
    std::shared_ptr<Job> job = searching_ < ahead_ ? pick() : nullptr;
    if (job) {
      job->state = Job::State::searching;
      ++searching_;
      active_.push_back(job);
      lock.unlock();
      bool go_on = search(*job, scanner, found);
      lock.lock();
      std::erase(active_, job);
      if (!go_on) return;
    } else if (searching_ < ahead_ && !planning_ && !tree_done_ && may_plan_) {
      plan();
    } else {
      work_.wait(lock);
    }
  }
}

void ScanAhead::give_back(Job& job) {
  {
    MutexLock lock(mutex_);
    job.open_failed = true;
  }
  opened_.notify_one();
}

bool ScanAhead::search(Job& job, EntityScanner& scanner,
                       std::vector<RawEntry>& found) {
  Directory& dir = *job.dir;
  // Without the budget's files the archive is not opened here at all.
  if (!budget_->take_opening()) {
    give_back(job);
    return true;
  }
  Handle h = 0;
  FileIdentity id;
  bool opened = false;
  try {
    h = dir.open_read(job.name);
    opened = true;
    id = dir.identify(h);
  } catch (const Failure& f) {
    if (opened) dir.close(h);
    budget_->open_failed(f.number);
    give_back(job);
    return f.number != err::out_of_memory;
  } catch (const std::bad_alloc&) {
    if (opened) dir.close(h);
    budget_->open_failed(err::out_of_memory);
    give_back(job);
    return false;
  }
  budget_->opened();
  {
    MutexLock lock(mutex_);
    job.opened = true;
    job.at_open = id;
  }
  opened_.notify_one();
  // The scan's own calls for every read, in its order (read, received,
  // has_work, then the entries), so the log holds what they give. A read
  // that fails for want of files or memory is no failure of the archive:
  // the worker gives up there, and the scan reads on by itself.
  bool complete = true, go_on = true;
  try {
    scanner.reset();
    ChunkReader reader;
    for (;;) {
      if (job.cancelled || stop_) {
        complete = false;
        break;
      }
      LoggedRead r;
      found.clear();
      struct FailedRead {};
      try {
        r.has_work = search_read(
            scanner,
            [&](std::span<char> chunk, std::size_t ahead) {
              r.chunk = reader.try_next(chunk, ahead, [&](std::span<char> in) {
                return dir.read(h, in);
              });
              if (r.chunk.failure) throw FailedRead{};
              return r.chunk.got;
            },
            [&](const RawEntry& e) { found.push_back(e); });
      } catch (const FailedRead&) {
        // Logged as it failed: the replay fails there.
      }
      if (r.chunk.failure == err::too_many_files ||
          r.chunk.failure == err::out_of_memory) {
        complete = false;
        go_on = r.chunk.failure != err::out_of_memory;
        break;
      }
      if (!job.log.add(r, found)) {
        complete = false;
        break;
      }
      if (r.chunk.failure || r.chunk.end) break;
    }
  } catch (const std::bad_alloc&) {
    complete = false;
    go_on = false;
  }
  job.log.finish(complete);
  dir.close(h);
  budget_->give();
  return go_on;
}

void ScanAhead::drop(Job& job) {
  job.cancelled = true;
  job.log.abandon();
}

void ScanAhead::searched_here(const FileIdentity& id) {
  MutexLock lock(mutex_);
  searched_here_.push_back(id);
}

void ScanAhead::among_archives(bool among) {
  // The threads start with the first archive: a tree without any needs
  // none.
  if (among && !started_) {
    started_ = true;
    // Where the system gives fewer threads (or none), fewer search ahead
    // (or the scan reads alone, as on one core).
    try {
      workers_.reserve(threads_);
      for (unsigned i = 0; i < threads_; ++i)
        workers_.emplace_back([this] { work(); });
    } catch (const std::system_error&) {
    } catch (const std::bad_alloc&) {
    }
  }
  {
    MutexLock lock(mutex_);
    if (may_plan_ == among) return;
    may_plan_ = among;
  }
  if (among) work_.notify_one();
}

std::shared_ptr<ArchiveLog> ScanAhead::take(const FileIdentity& now) {
  MutexLock lock(mutex_);
  auto it = std::find_if(jobs_.begin(), jobs_.end(), [&](const auto& j) {
    return j->planned.device == now.device && j->planned.inode == now.inode;
  });
  if (it == jobs_.end()) return nullptr;
  std::shared_ptr<Job> job = *it;
  // The scan is past every archive planned before this one.
  for (auto at = jobs_.begin(); at != it; ++at) {
    drop(**at);
    if ((*at)->state == Job::State::searching) --searching_;
  }
  jobs_.erase(jobs_.begin(), it + 1);
  const bool searched = job->state == Job::State::searching;
  if (searched) --searching_;
  // Room for one more job, or the next archive now first in line: one
  // worker is enough to take it or to plan on.
  work_.notify_one();
  if (!searched) return nullptr;
  while (!job->opened && !job->open_failed) opened_.wait(lock);
  if (job->open_failed || !(job->at_open == now)) {
    drop(*job);
    return nullptr;
  }
  // The log lives as long as the job; the scan holds both through it.
  return std::shared_ptr<ArchiveLog>(job, &job->log);
}

}  // namespace mapscan
