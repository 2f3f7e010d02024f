// A Disk that passes every operation to another one (os/disk_wrapper.h)
// and fails the calls its fault table names (support/fault_table.h: an
// operation, a path below the start, a count; an archive's reads by the
// bytes they cover), or runs a piece of the test just before one. Every
// operation the walk's thread makes through the disk, its current
// directory and its files is counted; so is every call of the directories
// it shares with other threads (the shared_ operations), in one table, so
// that a read is failed by its bytes whichever thread makes it.
#pragma once

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "os/directory.h"
#include "os/disk.h"
#include "os/disk_wrapper.h"
#include "os/failure.h"
#include "support/fault_table.h"

namespace mapscan::testing {

// open_read is an archive opened, open_write a map list; read, identify,
// extent and skip are an archive's, read_list (what a map list held), write
// and cut a map list's, close either's. The shared_ ones are the calls of
// the directories shared with other threads (whichever thread makes them)
// and of the archives opened there. settle is the check of a climb before a
// directory's scan (a climb taken on trust is finished there).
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
  shared_open_directory,
  shared_list,
  shared_identify,
  shared_open_read,
  shared_read,
  shared_read_map_list,
  settle,
};
inline constexpr std::array all_ops = {Op::change_directory,
                                       Op::list,
                                       Op::stamp,
                                       Op::examine,
                                       Op::open_read,
                                       Op::identify,
                                       Op::read,
                                       Op::extent,
                                       Op::skip,
                                       Op::open_write,
                                       Op::read_list,
                                       Op::write,
                                       Op::cut,
                                       Op::close,
                                       Op::shared_open_directory,
                                       Op::shared_list,
                                       Op::shared_identify,
                                       Op::shared_open_read,
                                       Op::shared_read,
                                       Op::shared_read_map_list,
                                       Op::settle};
inline constexpr std::array shared_ops = {
    Op::shared_open_directory, Op::shared_list, Op::shared_identify,
    Op::shared_open_read,      Op::shared_read, Op::shared_read_map_list};
inline constexpr std::size_t op_count = all_ops.size();

inline const char* op_name(Op op) {
  constexpr const char* names[] = {"change_directory",
                                   "list",
                                   "stamp",
                                   "examine",
                                   "open_read",
                                   "identify",
                                   "read",
                                   "extent",
                                   "skip",
                                   "open_write",
                                   "read_list",
                                   "write",
                                   "cut",
                                   "close",
                                   "shared_open_directory",
                                   "shared_list",
                                   "shared_identify",
                                   "shared_open_read",
                                   "shared_read",
                                   "shared_read_map_list",
                                   "settle"};
  return names[static_cast<std::size_t>(op)];
}

using DiskFaults = FaultTable<Op, op_count>;
using Rule = DiskFaults::Rule;

// A read named by what it reads, whichever thread makes it: the file's
// path below the start directory (names joined by the platform's
// separator) and the offset it reads from.
using ReadKey = std::pair<std::string, std::uint64_t>;

// What the disk shares with the directories it gives other threads.
struct SharedFaults {
  DiskFaults table;
  // Told, with its name, of each archive read on another thread to its end
  // or its failed read, as it goes (set before the run, then only read).
  std::function<void(const std::string& name)> read_through;
  // The shared directories tell no stamp, so nothing they list is taken by
  // the walk (armed before the run).
  bool unstamped = false;
  // What settled() of an archive says, on either thread, told its path and
  // whether that open was read before it was asked (set before the run;
  // unset: the system's answer).
  std::function<bool(const std::string& path, bool read_yet)> settled;
};

// An archive read on another thread.
class FaultyShared final : public ArchiveFileWrapper {
 public:
  FaultyShared(std::unique_ptr<ArchiveFile> real, std::string name,
               std::string path, const std::shared_ptr<SharedFaults>& faults)
      : ArchiveFileWrapper(std::move(real)),
        name_(std::move(name)),
        path_(std::move(path)),
        faults_(faults) {}
  ~FaultyShared() override {
    if (through_ && faults_->read_through) faults_->read_through(name_);
  }
  FaultyShared(const FaultyShared&) = delete;
  FaultyShared& operator=(const FaultyShared&) = delete;
  bool settled() override {
    if (!faults_->settled) return ArchiveFileWrapper::settled();
    return faults_->settled(path_, read_yet_);
  }
  std::size_t read(std::span<char> into) override {
    read_yet_ = true;
    try {
      const std::size_t got = faults_->table.read(
          Op::shared_read, path_, at_, into,
          [&](std::span<char> part) { return ArchiveFileWrapper::read(part); });
      at_ += got;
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
  // From several threads at once (a large archive's ranges): failed by
  // the bytes it covers, as a read in order is.
  std::size_t read_at(std::uint64_t offset, std::span<char> into) override {
    read_yet_ = true;
    try {
      const std::size_t got = faults_->table.read(
          Op::shared_read, path_, offset, into, [&](std::span<char> part) {
            return ArchiveFileWrapper::read_at(offset, part);
          });
      if (got < into.size()) through_ = true;
      return got;
    } catch (const Failure& f) {
      if (f.number != err::too_many_files && f.number != err::out_of_memory)
        through_ = true;
      throw;
    }
  }
  void skip(std::uint64_t bytes) override {
    ArchiveFileWrapper::skip(bytes);
    at_ += bytes;
  }

 private:
  std::string name_, path_;
  std::uint64_t at_ = 0;              // the position, from the file's start
  std::atomic<bool> through_{false};  // its end reached, or a read failed
  std::atomic<bool> read_yet_{false};
  std::shared_ptr<SharedFaults> faults_;
};

// A directory shared with other threads.
class FaultyDirectory final : public DirectoryWrapper {
 public:
  FaultyDirectory(std::shared_ptr<Directory> real, std::string path,
                  const std::shared_ptr<SharedFaults>& faults)
      : DirectoryWrapper(std::move(real)),
        path_(std::move(path)),
        faults_(faults) {}

  DirEntries list() override {
    faults_->table.check(Op::shared_list, path_);
    return DirectoryWrapper::list();
  }
  std::optional<DirStamp> stamp() override {
    if (faults_->unstamped) return std::nullopt;
    return DirectoryWrapper::stamp();
  }
  std::shared_ptr<Directory> open_directory(std::string_view name) override {
    faults_->table.check(Op::shared_open_directory, file(name));
    return std::make_shared<FaultyDirectory>(
        DirectoryWrapper::open_directory(name), file(name), faults_);
  }
  FileIdentity identify(std::string_view name) override {
    faults_->table.check(Op::shared_identify, file(name));
    return DirectoryWrapper::identify(name);
  }
  std::optional<MapListAhead> read_map_list(std::string_view name,
                                            std::size_t most) override {
    faults_->table.check(Op::shared_read_map_list, file(name));
    return DirectoryWrapper::read_map_list(name, most);
  }
  std::unique_ptr<ArchiveFile> open_archive(std::string_view name) override {
    faults_->table.check(Op::shared_open_read, file(name));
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
  std::shared_ptr<SharedFaults> faults_;
};

class FaultyDisk final : public DiskWrapper {
 public:
  // Starts where `real` is.
  explicit FaultyDisk(Disk& real) : DiskWrapper(real), here_(*this) {}

  // Arms a rule of the fault table (support/fault_table.h). A failing
  // examine gives none, as a disk that cannot tell; a failing close closes
  // all the same, as on POSIX. Faults add up.
  // A listing failed by its count is read by the walk whatever the threads
  // listed, so that it is the same listing with threads or not.
  void fail(Rule rule) {
    if (rule.op == Op::list) shared_->unstamped = true;
    shared_->table.fail(std::move(rule));
  }
  // Every read of the file `path` that covers byte `at`, on any thread.
  void fail_read(std::string path, std::uint64_t at, int number) {
    shared_->table.fail_bytes(std::move(path), at, number);
  }
  // Runs `action` just before the call `rule` names.
  void before(Rule rule, std::function<void()> action) {
    shared_->table.before(std::move(rule), std::move(action));
  }
  // A disk that takes `room` more bytes: the write that goes beyond writes
  // what still fits and fails with err::disk_full; so does every write
  // after it while the disk `stays_full`, else the next writes succeed (a
  // disk that had room made again).
  void fill_up(std::size_t room, bool stays_full = true) {
    room_ = room;
    stays_full_ = stays_full;
  }
  // Told, with its name, of each archive a thread read to its end or its
  // failed read, as the thread lets it go: searched ahead to its end.
  void on_read_through(std::function<void(const std::string&)> observer) {
    shared_->read_through = std::move(observer);
  }
  // What each archive's settled() says, whichever thread opened it (see
  // SharedFaults::settled).
  void settle(std::function<bool(const std::string&, bool)> answer) {
    shared_->settled = std::move(answer);
  }
  // The reads this disk made itself, in order.
  const std::vector<ReadKey>& reads() const { return read_log_; }
  // The map lists the walk took as read ahead, in order.
  const std::vector<std::string>& lists_taken() const { return taken_; }

  long calls(Op op) const { return shared_->table.calls(op); }
  long failures() const { return shared_->table.failures(); }

  void change_directory(std::string_view name) override {
    check(Op::change_directory, name == ".." ? parent() : file(name));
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
  // The walk's climb and entry fail as the change of directory they are.
  void climb(const DirStamp& listed) override {
    check(Op::change_directory, parent());
    try {
      DiskWrapper::climb(listed);
    } catch (...) {
      follow_depth();
      throw;
    }
    follow_depth();
  }
  bool enter(std::string_view name) override {
    check(Op::change_directory, file(name));
    bool entered = false;
    try {
      entered = DiskWrapper::enter(name);
    } catch (...) {
      follow_depth();
      throw;
    }
    if (entered && depth() > path_.size()) path_.emplace_back(name);
    follow_depth();
    return entered;
  }
  bool settle() override {
    check(Op::settle, below_start());
    const bool settled = DiskWrapper::settle();
    follow_depth();
    return settled;
  }
  DirStamp stamp() override {
    check(Op::stamp, below_start());
    return DiskWrapper::stamp();
  }
  Directory& here() override { return here_; }
  std::optional<FileIdentity> examine(std::string_view name) override {
    if (due(Op::examine, file(name))) return std::nullopt;
    return DiskWrapper::examine(name);
  }
  // Counted and failed as an examination: a failure cannot tell.
  bool may_read(std::string_view name) override {
    if (due(Op::examine, file(name))) return false;
    return DiskWrapper::may_read(name);
  }
  std::unique_ptr<MapList> open_map_list(std::string_view name) override {
    check(Op::open_write, file(name));
    return std::make_unique<List>(*this, DiskWrapper::open_map_list(name),
                                  file(name));
  }
  // Counted as the open it stands for, once taken.
  std::unique_ptr<MapList> take_map_list(std::string_view name,
                                         MapListsAhead& ahead) override {
    std::unique_ptr<MapList> taken = DiskWrapper::take_map_list(name, ahead);
    if (!taken) return nullptr;
    check(Op::open_write, file(name));
    taken_.push_back(file(name));
    return std::make_unique<List>(*this, std::move(taken), file(name));
  }
  std::shared_ptr<Directory> share_current_directory() override {
    std::shared_ptr<Directory> shared = DiskWrapper::share_current_directory();
    if (!shared) return nullptr;
    return std::make_shared<FaultyDirectory>(std::move(shared), below_start(),
                                             shared_);
  }

 private:
  // The current directory, wherever the walk is.
  class Here final : public DirectoryWrapper {
   public:
    explicit Here(FaultyDisk& disk) : disk_(disk) {}
    DirEntries list() override {
      disk_.check(Op::list, disk_.below_start());
      return DirectoryWrapper::list();
    }
    std::unique_ptr<ArchiveFile> open_archive(std::string_view name) override {
      disk_.check(Op::open_read, disk_.file(name));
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
    bool settled() override {
      if (!disk_.shared_->settled) return ArchiveFileWrapper::settled();
      return disk_.shared_->settled(path_, read_yet_);
    }
    std::size_t read(std::span<char> into) override {
      read_yet_ = true;
      disk_.read_log_.emplace_back(path_, at_);
      const std::size_t got = disk_.shared_->table.read(
          Op::read, path_, at_, into,
          [&](std::span<char> part) { return ArchiveFileWrapper::read(part); });
      at_ += got;
      return got;
    }
    FileIdentity identify() override {
      disk_.check(Op::identify, path_);
      return ArchiveFileWrapper::identify();
    }
    Extent extent(std::uint64_t from) override {
      disk_.check(Op::extent, path_);
      return ArchiveFileWrapper::extent(from);
    }
    void skip(std::uint64_t bytes) override {
      disk_.check(Op::skip, path_);
      ArchiveFileWrapper::skip(bytes);
      at_ += bytes;
    }
    void close() override {
      const std::optional<Fault> f = disk_.due(Op::close, path_);
      ArchiveFileWrapper::close();  // closed all the same, as on POSIX
      if (f) throw_fault(*f);
    }

   private:
    FaultyDisk& disk_;
    std::string path_;
    std::uint64_t at_ = 0;  // the position, from the file's start
    bool read_yet_ = false;
  };

  // A map list.
  class List final : public MapListWrapper {
   public:
    List(FaultyDisk& disk, std::unique_ptr<MapList> real, std::string path)
        : MapListWrapper(std::move(real)),
          disk_(disk),
          path_(std::move(path)) {}
    std::size_t read_at(std::uint64_t offset, std::span<char> into) override {
      if (const std::optional<Fault> f = disk_.due(Op::read_list, path_)) {
        std::size_t got = 0;
        if (f->partial > 0)
          got = MapListWrapper::read_at(
              offset, into.first(std::min(f->partial, into.size())));
        throw_fault(*f, got);
      }
      return MapListWrapper::read_at(offset, into);
    }
    void write_at(std::uint64_t offset, std::string_view bytes) override {
      if (const std::optional<Fault> f = disk_.due(Op::write, path_)) {
        const std::size_t part = std::min(f->partial, bytes.size());
        if (part > 0) MapListWrapper::write_at(offset, bytes.substr(0, part));
        throw_fault(*f, part);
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
      disk_.check(Op::cut, path_);
      MapListWrapper::cut(size);
    }
    void close() override {
      const std::optional<Fault> f = disk_.due(Op::close, path_);
      MapListWrapper::close();
      if (f) throw_fault(*f);
    }

   private:
    FaultyDisk& disk_;
    std::string path_;
  };

  std::optional<Fault> due(Op op, std::string_view path) {
    return shared_->table.due(op, path);
  }
  void check(Op op, std::string_view path) { shared_->table.check(op, path); }

  // Up to where the disk says the walk is.
  void follow_depth() { path_.resize(std::min(path_.size(), depth())); }
  // The current directory's path below the start; empty at the start.
  std::string below_start() const {
    std::string path;
    for (const std::string& name : path_) {
      if (!path.empty()) path += key_separator;
      path += name;
    }
    return path;
  }
  std::string parent() const {
    std::string path = below_start();
    const std::size_t last = path.rfind(key_separator);
    path.resize(last == std::string::npos ? 0 : last);
    return path;
  }
  std::string file(std::string_view name) const {
    std::string dir = below_start();
    return dir.empty() ? std::string(name)
                       : dir + key_separator + std::string(name);
  }

  Here here_;
  // The names walked below the start, as far down as the disk's depth.
  std::vector<std::string> path_;
  std::vector<std::string> taken_;
  std::optional<std::size_t> room_;  // bytes a full disk still takes
  bool stays_full_ = true;
  std::shared_ptr<SharedFaults> shared_ = std::make_shared<SharedFaults>();
  std::vector<ReadKey> read_log_;
};

}  // namespace mapscan::testing
