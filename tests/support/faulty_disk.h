// A Disk that passes every operation to another one (os/disk_wrapper.h)
// and fails the chosen call of the chosen operation with the chosen error
// number, once or from then on; or runs a piece of the test just before
// that call. Every operation the walk's thread makes through the disk, its
// current directory and its files is counted and may be failed; the
// directories shared with other threads have faults of their own.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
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
#include "os/disk_wrapper.h"
#include "os/failure.h"
#include "os/mutex.h"

namespace mapscan::testing {

// open_read is an archive opened, open_write a map list; read, identify,
// extent and skip are an archive's, read_list (what a map list held), write
// and cut a map list's, close either's.
enum class Op {
  change_directory,
  list,
  stamp,
  examine,
  open_read,
  identify,
  read,
  extent,
  skip,
  open_write,
  read_list,
  write,
  cut,
  close,
};
inline constexpr std::array all_ops = {
    Op::change_directory, Op::list,  Op::stamp,  Op::examine, Op::open_read,
    Op::identify,         Op::read,  Op::extent, Op::skip,    Op::open_write,
    Op::read_list,        Op::write, Op::cut,    Op::close};
inline constexpr std::size_t op_count = all_ops.size();

inline const char* op_name(Op op) {
  constexpr const char* names[] = {
      "change_directory", "list",  "stamp",  "examine", "open_read",
      "identify",         "read",  "extent", "skip",    "open_write",
      "read_list",        "write", "cut",    "close"};
  return names[static_cast<std::size_t>(op)];
}

// A read named by what it reads, whichever thread makes it: the file's
// path below the start directory (names joined by the platform's
// separator) and the read's number (1-based) since the file was opened.
using ReadKey = std::pair<std::string, long>;
#ifdef _WIN32
inline constexpr char key_separator = '\\';
#else
inline constexpr char key_separator = '/';
#endif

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
  // Run on the calling thread just before the call `hook_call` of
  // `hook_op` (armed before the run).
  SharedOp hook_op = SharedOp::list;
  long hook_call = 0;
  std::function<void()> hook;
  // Told, with its name, of each archive read on another thread to its end
  // or its failed read, as it goes (set before the run, then only read).
  std::function<void(const std::string& name)> read_through;

  // Counts the call; throws when a fault is due.
  void check(SharedOp op) {
    long n = ++shared_calls[static_cast<std::size_t>(op)];
    if (hook && op == hook_op && n == hook_call) hook();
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

// An archive read on another thread, whose reads meet the keyed faults.
class FaultyShared final : public ArchiveFileWrapper {
 public:
  FaultyShared(std::unique_ptr<ArchiveFile> real, std::string name,
               std::string path, const std::shared_ptr<KeyedReadFaults>& faults)
      : ArchiveFileWrapper(std::move(real)),
        name_(std::move(name)),
        path_(std::move(path)),
        faults_(faults) {}
  ~FaultyShared() override {
    if (through_ && faults_->read_through) faults_->read_through(name_);
  }
  FaultyShared(const FaultyShared&) = delete;
  FaultyShared& operator=(const FaultyShared&) = delete;
  std::size_t read(std::span<char> into) override {
    const ReadKey key{path_, ++reads_};
    try {
      faults_->check(SharedOp::read);
      const std::size_t got = faults_->read(
          key, into,
          [&](std::span<char> part) { return ArchiveFileWrapper::read(part); });
      through_ = through_ || got < into.size();
      return got;
    } catch (const Failure& f) {
      // Want of files or memory is no failure of the archive's: the scan
      // reads on from there.
      through_ =
          f.number != err::too_many_files && f.number != err::out_of_memory;
      throw;
    }
  }

 private:
  std::string name_, path_;
  long reads_ = 0;
  bool through_ = false;  // its end reached, or a read failed
  std::shared_ptr<KeyedReadFaults> faults_;
};

// A directory shared with other threads: its calls meet the shared faults,
// its archives' reads the keyed ones.
class FaultyDirectory final : public DirectoryWrapper {
 public:
  FaultyDirectory(std::shared_ptr<Directory> real, std::string path,
                  const std::shared_ptr<KeyedReadFaults>& faults)
      : DirectoryWrapper(std::move(real)),
        path_(std::move(path)),
        faults_(faults) {}

  DirEntries list() override {
    faults_->check(SharedOp::list);
    return DirectoryWrapper::list();
  }
  std::shared_ptr<Directory> open_directory(std::string_view name) override {
    faults_->check(SharedOp::open_directory);
    return std::make_shared<FaultyDirectory>(
        DirectoryWrapper::open_directory(name), file(name), faults_);
  }
  FileIdentity identify(std::string_view name) override {
    faults_->check(SharedOp::identify);
    return DirectoryWrapper::identify(name);
  }
  std::unique_ptr<ArchiveFile> open_archive(std::string_view name) override {
    faults_->check(SharedOp::open_read);
    return std::make_unique<FaultyShared>(DirectoryWrapper::open_archive(name),
                                          std::string(name), file(name),
                                          faults_);
  }

 private:
  std::string file(std::string_view name) const {
    return path_.empty() ? std::string(name)
                         : path_ + key_separator + std::string(name);
  }
  std::string path_;
  std::shared_ptr<KeyedReadFaults> faults_;
};

class FaultyDisk final : public DiskWrapper {
 public:
  // Starts where `real` is.
  explicit FaultyDisk(Disk& real) : DiskWrapper(real), here_(*this) {}

  // Fails call number `call` (1-based) of `op` with `number`; `persistent`
  // fails every call from that one on. A failing write first writes
  // `partial` bytes, as a disk that fills up does; a failing read reads
  // them. A failing examine gives none, as a disk that cannot tell. Faults
  // add up.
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
  // Runs `action` just before call number `call` of `op` in the shared
  // directories, on the thread that makes it.
  void before_shared(SharedOp op, long call, std::function<void()> action) {
    keyed_->hook_op = op;
    keyed_->hook_call = call;
    keyed_->hook = std::move(action);
  }
  // Told, with its name, of each archive a thread read to its end or its
  // failed read, as the thread lets it go: searched ahead to its end.
  void on_read_through(std::function<void(const std::string&)> observer) {
    keyed_->read_through = std::move(observer);
  }
  long shared_calls(SharedOp op) const {
    return keyed_->shared_calls[static_cast<std::size_t>(op)];
  }
  // The reads this disk made itself, in order.
  const std::vector<ReadKey>& reads() const { return read_log_; }
  // For change_directory and open: only calls with this name count.
  void only_name(std::string name) { only_name_ = std::move(name); }
  // Runs `action` just before the scan's look number `look` at an archive:
  // the name examined, or the archive opened without that.
  void before_archive(long look, std::function<void()> action) {
    look_ = look;
    look_hook_ = std::move(action);
  }

  long calls(Op op) const { return calls_[static_cast<std::size_t>(op)]; }
  long failures() const { return failures_ + keyed_->failures; }

  void change_directory(std::string_view name) override {
    check(Op::change_directory, name);
    try {
      DiskWrapper::change_directory(name);
    } catch (...) {
      path_.resize(std::min(path_.size(), depth()));
      throw;
    }
    if (depth() > path_.size())
      path_.emplace_back(name);
    else
      path_.resize(depth());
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
    return DiskWrapper::stamp();
  }
  Directory& here() override { return here_; }
  std::optional<FileIdentity> examine(std::string_view name) override {
    look_at_archive(name);
    if (due(Op::examine, name)) return std::nullopt;
    return DiskWrapper::examine(name);
  }
  // Counted and failed as an examination: a failure cannot tell.
  bool may_read(std::string_view name) override {
    if (due(Op::examine, name)) return false;
    return DiskWrapper::may_read(name);
  }
  std::unique_ptr<MapList> open_map_list(std::string_view name) override {
    check(Op::open_write, name);
    return std::make_unique<List>(*this, DiskWrapper::open_map_list(name));
  }
  std::shared_ptr<Directory> share_current_directory() override {
    std::shared_ptr<Directory> shared = DiskWrapper::share_current_directory();
    if (!shared) return nullptr;
    return std::make_shared<FaultyDirectory>(std::move(shared), below_start(),
                                             keyed_);
  }

 private:
  // The current directory, wherever the walk is.
  class Here final : public DirectoryWrapper {
   public:
    explicit Here(FaultyDisk& disk) : disk_(disk) {}
    DirEntries list() override {
      disk_.check(Op::list);
      return DirectoryWrapper::list();
    }
    std::unique_ptr<ArchiveFile> open_archive(std::string_view name) override {
      if (name != disk_.examined_name_) disk_.look_at_archive(name);
      disk_.examined_name_.clear();
      disk_.check(Op::open_read, name);
      return std::make_unique<Archive>(
          disk_, DirectoryWrapper::open_archive(name), disk_.file(name));
    }

   private:
    Directory& target() override { return disk_.target().here(); }
    FaultyDisk& disk_;
  };

  // An archive the walk's thread reads.
  class Archive final : public ArchiveFileWrapper {
   public:
    Archive(FaultyDisk& disk, std::unique_ptr<ArchiveFile> real,
            std::string path)
        : ArchiveFileWrapper(std::move(real)),
          disk_(disk),
          path_(std::move(path)) {}
    std::size_t read(std::span<char> into) override {
      auto real_read = [&](std::span<char> part) {
        return ArchiveFileWrapper::read(part);
      };
      if (const Fault* f = disk_.due(Op::read, {}))
        fail_read_after(f->partial, f->number, into, real_read);
      ReadKey key = {path_, ++reads_};
      disk_.read_log_.push_back(key);
      return disk_.keyed_->read(key, into, real_read);
    }
    FileIdentity identify() override {
      disk_.check(Op::identify);
      return ArchiveFileWrapper::identify();
    }
    Extent extent(std::uint64_t from) override {
      disk_.check(Op::extent);
      return ArchiveFileWrapper::extent(from);
    }
    void skip(std::uint64_t bytes) override {
      disk_.check(Op::skip);
      ArchiveFileWrapper::skip(bytes);
    }
    void close() override {
      const Fault* f = disk_.due(Op::close, {});
      ArchiveFileWrapper::close();  // closed all the same, as on POSIX
      if (f) throw Failure{f->number};
    }

   private:
    FaultyDisk& disk_;
    std::string path_;
    long reads_ = 0;
  };

  // A map list.
  class List final : public MapListWrapper {
   public:
    List(FaultyDisk& disk, std::unique_ptr<MapList> real)
        : MapListWrapper(std::move(real)), disk_(disk) {}
    std::size_t read_at(std::uint64_t offset, std::span<char> into) override {
      if (const Fault* f = disk_.due(Op::read_list, {}))
        fail_read_after(f->partial, f->number, into, [&](std::span<char> p) {
          return MapListWrapper::read_at(offset, p);
        });
      return MapListWrapper::read_at(offset, into);
    }
    void write_at(std::uint64_t offset, std::string_view bytes) override {
      if (const Fault* f = disk_.due(Op::write, {})) {
        const std::size_t part = std::min(f->partial, bytes.size());
        if (part > 0) MapListWrapper::write_at(offset, bytes.substr(0, part));
        throw Failure{f->number, part};
      }
      std::optional<std::size_t>& room = disk_.room_;
      if (room && bytes.size() > *room) {
        const std::size_t part = *room;
        if (part > 0) MapListWrapper::write_at(offset, bytes.substr(0, part));
        room = 0;
        if (!disk_.stays_full_) room.reset();
        // With the system's code, which must reach the message from
        // whichever write's failure stands for this one.
        throw Failure{err::disk_full, part, ENOSPC};
      }
      MapListWrapper::write_at(offset, bytes);
      if (room) *room -= bytes.size();
    }
    void cut(std::uint64_t size) override {
      disk_.check(Op::cut);
      MapListWrapper::cut(size);
    }
    void close() override {
      const Fault* f = disk_.due(Op::close, {});
      MapListWrapper::close();
      if (f) throw Failure{f->number};
    }

   private:
    FaultyDisk& disk_;
  };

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
  void check(Op op, std::string_view name = {}) {
    if (const Fault* f = due(op, name)) throw Failure{f->number};
  }
  void look_at_archive(std::string_view name) {
    examined_name_ = name;
    if (++looks_ == look_ && look_hook_) std::exchange(look_hook_, nullptr)();
  }

  // The current directory's path below the start; empty at the start.
  std::string below_start() const {
    std::string path;
    for (const std::string& name : path_) {
      if (!path.empty()) path += key_separator;
      path += name;
    }
    return path;
  }
  std::string file(std::string_view name) const {
    std::string dir = below_start();
    return dir.empty() ? std::string(name)
                       : dir + key_separator + std::string(name);
  }

  struct ListingFault {
    std::string dir;
    long nth;
    int number;
  };
  Here here_;
  // The names walked below the start, as far down as the disk's depth.
  std::vector<std::string> path_;
  std::vector<ListingFault> listing_faults_;
  std::map<std::string, long> listings_;  // by directory below the start
  std::optional<std::size_t> room_;       // bytes a full disk still takes
  bool stays_full_ = true;
  long looks_ = 0, look_ = 0;
  std::function<void()> look_hook_;
  std::string examined_name_;  // the last name examined, until it is opened
  std::shared_ptr<KeyedReadFaults> keyed_ = std::make_shared<KeyedReadFaults>();
  std::vector<ReadKey> read_log_;
  std::array<long, op_count> calls_{};
  std::vector<Fault> faults_;
  Op hook_op_ = Op::change_directory;
  long hook_call_ = 0;
  std::function<void()> hook_;
  std::string only_name_;
  long failures_ = 0;
};

}  // namespace mapscan::testing
