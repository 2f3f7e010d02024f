// A Disk that passes every operation to another one and fails the chosen
// call of the chosen operation with the chosen error number, once or from
// then on; or runs a piece of the test just before that call.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "os/directory.h"
#include "os/disk.h"
#include "os/failure.h"
#include "os/mutex.h"

namespace mapscan::testing {

enum class Op {
  current_directory,
  change_directory,
  list,
  stamp,
  open_read,
  open_write,
  read,
  write,
  cut,
  close,
};
inline constexpr std::array all_ops = {Op::current_directory,
                                       Op::change_directory,
                                       Op::list,
                                       Op::stamp,
                                       Op::open_read,
                                       Op::open_write,
                                       Op::read,
                                       Op::write,
                                       Op::cut,
                                       Op::close};
inline constexpr std::size_t op_count = all_ops.size();

inline const char* op_name(Op op) {
  constexpr const char* names[] = {"current_directory",
                                   "change_directory",
                                   "list",
                                   "stamp",
                                   "open_read",
                                   "open_write",
                                   "read",
                                   "write",
                                   "cut",
                                   "close"};
  return names[static_cast<std::size_t>(op)];
}

// A read named by what it reads, whichever thread makes it: the file's
// path below the start directory and the read's number (1-based) since the
// file was opened.
using ReadKey = std::pair<std::string, long>;

// A failing read: it first reads `partial` bytes through `read`, as a disk
// with a bad block further on does.
template <class Read>
[[noreturn]] void fail_read_after(std::size_t partial, int number,
                                  std::span<char> into, Read read) {
  std::size_t got = 0;
  if (partial > 0) got = read(into.first(std::min(partial, into.size())));
  throw Failure{number, got};
}

// What the directories shared with other threads do, for faults of their
// own: whichever thread calls, the n-th call of a kind is the same one.
enum class SharedOp { open_directory, list, identify, open_read, read };
inline constexpr std::size_t shared_op_count = 5;
// A shared fault's number that stands for an allocation that fails.
inline constexpr int no_memory = -1;

// Read faults by ReadKey, for the disk and the directories it shares, and
// the shared directories' own faults by call number.
struct KeyedReadFaults {
  struct Fault {
    int number;
    std::size_t partial;
  };
  std::map<ReadKey, Fault> faults;
  std::atomic<long> failures{0};

  struct SharedFault {
    SharedOp op;
    long call;
    int number;
    bool persistent;
  };
  std::vector<SharedFault> shared;  // armed before the run, then only read
  std::array<std::atomic<long>, shared_op_count> shared_calls{};

  // Counts the call; throws when a fault is due.
  void check(SharedOp op) {
    long n = ++shared_calls[static_cast<std::size_t>(op)];
    for (const SharedFault& f : shared)
      if (f.op == op && (n == f.call || (f.persistent && n > f.call))) {
        ++failures;
        if (f.number == no_memory) throw std::bad_alloc();
        throw Failure{f.number};
      }
  }

  // Reads `into` through `read`, or fails as the fault for `key` says.
  template <class Read>
  std::size_t read(const ReadKey& key, std::span<char> into, Read read) {
    auto it = faults.find(key);
    if (it == faults.end()) return read(into);
    ++failures;
    fail_read_after(it->second.partial, it->second.number, into, read);
  }
};

// A directory shared with other threads whose reads meet the same keyed
// faults.
class FaultyDirectory final : public Directory {
 public:
  FaultyDirectory(std::shared_ptr<Directory> real, std::string path,
                  char separator,
                  const std::shared_ptr<KeyedReadFaults>& faults)
      : real_(std::move(real)),
        path_(std::move(path)),
        separator_(separator),
        faults_(faults) {}

  DirEntries list() override {
    faults_->check(SharedOp::list);
    return real_->list();
  }
  std::shared_ptr<Directory> open_directory(std::string_view name) override {
    faults_->check(SharedOp::open_directory);
    return std::make_shared<FaultyDirectory>(real_->open_directory(name),
                                             file(name), separator_, faults_);
  }
  FileIdentity identify(std::string_view name) override {
    faults_->check(SharedOp::identify);
    return real_->identify(name);
  }
  Handle open_read(std::string_view name) override {
    faults_->check(SharedOp::open_read);
    Handle h = real_->open_read(name);
    MutexLock lock(mutex_);
    reads_[h] = {file(name), 0};
    return h;
  }
  std::size_t read(Handle h, std::span<char> into) override {
    ReadKey key;
    {
      MutexLock lock(mutex_);
      key = {reads_[h].first, ++reads_[h].second};
    }
    faults_->check(SharedOp::read);
    return faults_->read(
        key, into, [&](std::span<char> part) { return real_->read(h, part); });
  }
  FileIdentity identify(Handle h) override { return real_->identify(h); }
  void close(Handle h) override {
    {
      MutexLock lock(mutex_);
      reads_.erase(h);
    }
    real_->close(h);
  }

 private:
  std::string file(std::string_view name) const {
    return path_.empty() ? std::string(name)
                         : path_ + separator_ + std::string(name);
  }
  std::shared_ptr<Directory> real_;
  std::string path_;
  char separator_;
  std::shared_ptr<KeyedReadFaults> faults_;
  Mutex mutex_;
  // The key of each handle's last read.
  std::map<Handle, ReadKey> reads_ GUARDED_BY(mutex_);
};

class FaultyDisk final : public Disk {
 public:
  // Starts where `real` is.
  explicit FaultyDisk(Disk& real)
      : real_(real), start_(real.current_directory()) {}

  // Fails call number `call` (1-based) of `op` with `number`; `persistent`
  // fails every call from that one on. A failing write first writes
  // `partial` bytes, as a disk that fills up does; a failing read reads
  // them. Faults add up.
  void fail(Op op, long call, int number, bool persistent = false,
            std::size_t partial = 0) {
    faults_.push_back({op, call, number, persistent, partial});
  }
  // A disk that takes `room` more bytes: the write that goes beyond writes
  // what still fits and fails with err::disk_full; so does every write
  // after it while the disk `stays_full`, else the next writes succeed (a
  // disk that had room made again).
  void fill_up(std::size_t room, bool stays_full = true) {
    room_ = room;
    stays_full_ = stays_full;
  }
  // Fails listing number `nth` (1-based) of the directory `dir` (its path
  // below the start; empty: the start) with `number`, whether the listing
  // is read anew or taken from a snapshot: every listing asks the stamp.
  void fail_listing(std::string dir, long nth, int number) {
    listing_faults_.push_back({std::move(dir), nth, number});
  }
  // Runs `action` just before call number `call` of `op`.
  void before(Op op, long call, std::function<void()> action) {
    hook_op_ = op;
    hook_call_ = call;
    hook_ = std::move(action);
  }
  // Fails the read `key` (on any thread) with `number`, after `partial`
  // bytes.
  void fail_read(const ReadKey& key, int number, std::size_t partial = 0) {
    keyed_->faults[key] = {number, partial};
  }
  // Fails call number `call` of `op` in the shared directories (on any
  // thread) with `number`, or with no memory (`no_memory`).
  void fail_shared(SharedOp op, long call, int number,
                   bool persistent = false) {
    keyed_->shared.push_back({op, call, number, persistent});
  }
  long shared_calls(SharedOp op) const {
    return keyed_->shared_calls[static_cast<std::size_t>(op)];
  }
  // The reads this disk made itself, in order.
  const std::vector<ReadKey>& reads() const { return read_log_; }
  // For change_directory and open: only calls with this name count.
  void only_name(std::string name) { only_name_ = std::move(name); }

  long calls(Op op) const { return calls_[static_cast<std::size_t>(op)]; }
  long failures() const { return failures_ + keyed_->failures; }

  std::string current_directory() override {
    check(Op::current_directory);
    return real_.current_directory();
  }
  void change_directory(std::string_view name) override {
    check(Op::change_directory, name);
    real_.change_directory(name);
  }
  std::size_t depth() const override { return real_.depth(); }
  char separator() const override { return real_.separator(); }
  std::shared_ptr<Directory> open_directory(std::string_view name) override {
    return real_.open_directory(name);
  }
  FileIdentity identify(std::string_view name) override {
    return real_.identify(name);
  }
  DirEntries list() override {
    check(Op::list);
    return real_.list();
  }
  DirStamp stamp() override {
    check(Op::stamp);
    if (!listing_faults_.empty()) {
      const std::string dir = below_start();
      const long n = ++listings_[dir];
      for (const ListingFault& f : listing_faults_)
        if (f.dir == dir && f.nth == n) {
          ++failures_;
          throw Failure{f.number};
        }
    }
    return real_.stamp();
  }
  Handle open_read(std::string_view name) override {
    if (name != examined_name_) look_at_archive(name);
    examined_name_.clear();
    check(Op::open_read, name);
    Handle h = real_.open_read(name);
    reading_[h] = {file(name), 0};
    return h;
  }
  Handle open_write(std::string_view name, WriteMode mode,
                    std::uint64_t& position) override {
    check(Op::open_write, name);
    return real_.open_write(name, mode, position);
  }
  std::size_t read(Handle h, std::span<char> into) override {
    auto real_read = [&](std::span<char> part) { return real_.read(h, part); };
    if (const Fault* f = due(Op::read, {}))
      fail_read_after(f->partial, f->number, into, real_read);
    ReadKey key = {reading_[h].first, ++reading_[h].second};
    read_log_.push_back(key);
    return keyed_->read(key, into, real_read);
  }
  void write(Handle h, std::string_view bytes) override {
    if (const Fault* f = due(Op::write, {})) {
      const std::size_t part = std::min(f->partial, bytes.size());
      if (part > 0) real_.write(h, bytes.substr(0, part));
      throw Failure{f->number, part};
    }
    if (room_ && bytes.size() > *room_) {
      const std::size_t part = *room_;
      if (part > 0) real_.write(h, bytes.substr(0, part));
      room_ = 0;
      if (!stays_full_) room_.reset();
      throw Failure{err::disk_full, part};
    }
    real_.write(h, bytes);
    if (room_) *room_ -= bytes.size();
  }
  void cut(Handle h, std::uint64_t position) override {
    check(Op::cut);
    real_.cut(h, position);
  }
  Extent extent(Handle h, std::uint64_t from) override {
    return real_.extent(h, from);
  }
  void skip(Handle h, std::uint64_t bytes) override { real_.skip(h, bytes); }
  FileIdentity identify(Handle h) override { return real_.identify(h); }
  // While opens or closes are to fail by their count, nothing is examined:
  // every archive is then opened and closed, so the call the fault is meant
  // for is the one it meets.
  std::optional<FileIdentity> examine(std::string_view name) override {
    look_at_archive(name);
    for (const Fault& f : faults_)
      if (f.op == Op::open_read || f.op == Op::close) return std::nullopt;
    return real_.examine(name);
  }
  // Runs `action` just before the scan's look number `look` at an archive:
  // the name examined, or the archive opened without that.
  void before_archive(long look, std::function<void()> action) {
    look_ = look;
    look_hook_ = std::move(action);
  }
  std::shared_ptr<Directory> share_current_directory() override {
    std::shared_ptr<Directory> shared = real_.share_current_directory();
    if (!shared) return nullptr;
    return std::make_shared<FaultyDirectory>(std::move(shared), below_start(),
                                             real_.separator(), keyed_);
  }
  void close(Handle h) override {
    reading_.erase(h);
    if (const Fault* f = due(Op::close, {})) {
      real_.close(h);  // the handle goes all the same, as on POSIX
      throw Failure{f->number};
    }
    real_.close(h);
  }

 private:
  struct Fault {
    Op op;
    long call;
    int number;
    bool persistent;
    std::size_t partial;
  };
  // Counts the call; the fault it meets, if any.
  const Fault* due(Op op, std::string_view name) {
    if (!only_name_.empty() &&
        (op == Op::change_directory || op == Op::open_read ||
         op == Op::open_write) &&
        name != only_name_)
      return nullptr;
    long n = ++calls_[static_cast<std::size_t>(op)];
    if (hook_ && op == hook_op_ && n == hook_call_) {
      auto action = std::move(hook_);
      hook_ = nullptr;
      action();
    }
    for (const Fault& f : faults_)
      if (f.op == op && (n == f.call || (f.persistent && n > f.call))) {
        ++failures_;
        return &f;
      }
    return nullptr;
  }
  struct ListingFault {
    std::string dir;
    long nth;
    int number;
  };
  std::vector<ListingFault> listing_faults_;
  std::map<std::string, long> listings_;  // by directory below the start
  std::optional<std::size_t> room_;       // bytes a full disk still takes
  bool stays_full_ = true;
  long looks_ = 0, look_ = 0;
  std::function<void()> look_hook_;
  std::string examined_name_;  // the last name examined, until it is opened
  void look_at_archive(std::string_view name) {
    examined_name_ = name;
    if (++looks_ == look_ && look_hook_) std::exchange(look_hook_, nullptr)();
  }
  void check(Op op, std::string_view name = {}) {
    if (const Fault* f = due(op, name)) throw Failure{f->number};
  }

  // The current directory's path below the start; empty at the start.
  std::string below_start() {
    std::string here = real_.current_directory();
    if (!here.starts_with(start_)) return here;
    here.erase(0, start_.size());
    if (!here.empty() && here.front() == real_.separator()) here.erase(0, 1);
    return here;
  }
  std::string file(std::string_view name) {
    std::string dir = below_start();
    return dir.empty() ? std::string(name)
                       : dir + real_.separator() + std::string(name);
  }

  Disk& real_;
  std::string start_;
  std::shared_ptr<KeyedReadFaults> keyed_ = std::make_shared<KeyedReadFaults>();
  std::map<Handle, ReadKey> reading_;  // the key of each handle's last read
  std::vector<ReadKey> read_log_;
  std::array<long, op_count> calls_{};
  std::vector<Fault> faults_;
  Op hook_op_ = Op::current_directory;
  long hook_call_ = 0;
  std::function<void()> hook_;
  std::string only_name_;
  long failures_ = 0;
};

}  // namespace mapscan::testing
