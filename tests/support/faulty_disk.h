// A Disk that passes every operation to another one and fails the chosen
// call of the chosen operation with the chosen error number, once or from
// then on; or runs a piece of the test just before that call.
#pragma once

#include <algorithm>
#include <array>
#include <functional>
#include <string>
#include <vector>

#include "os/disk.h"
#include "os/failure.h"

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

class FaultyDisk final : public Disk {
 public:
  explicit FaultyDisk(Disk& real) : real_(real) {}

  // Fails call number `call` (1-based) of `op` with `number`; `persistent`
  // fails every call from that one on. A failing write first writes
  // `partial` bytes, as a disk that fills up does; a failing read reads
  // them. Faults add up.
  void fail(Op op, long call, int number, bool persistent = false,
            std::size_t partial = 0) {
    faults_.push_back({op, call, number, persistent, partial});
  }
  // Runs `action` just before call number `call` of `op`.
  void before(Op op, long call, std::function<void()> action) {
    hook_op_ = op;
    hook_call_ = call;
    hook_ = std::move(action);
  }
  // For change_directory and open: only calls with this name count.
  void only_name(std::string name) { only_name_ = std::move(name); }

  long calls(Op op) const { return calls_[static_cast<std::size_t>(op)]; }
  long failures() const { return failures_; }

  std::string current_directory() override {
    check(Op::current_directory);
    return real_.current_directory();
  }
  void change_directory(std::string_view name) override {
    check(Op::change_directory, name);
    real_.change_directory(name);
  }
  char separator() const override { return real_.separator(); }
  DirEntries list() override {
    check(Op::list);
    return real_.list();
  }
  DirStamp stamp() override {
    check(Op::stamp);
    return real_.stamp();
  }
  Handle open_read(std::string_view name) override {
    check(Op::open_read, name);
    return real_.open_read(name);
  }
  Handle open_write(std::string_view name, WriteMode mode,
                    std::uint64_t& position) override {
    check(Op::open_write, name);
    return real_.open_write(name, mode, position);
  }
  // A failing read first reads `partial` bytes, as a disk with a bad block
  // further on does.
  std::size_t read(Handle h, std::span<char> into) override {
    if (const Fault* f = due(Op::read, {})) {
      std::size_t got = 0;
      if (f->partial > 0)
        got = real_.read(h, into.first(std::min(f->partial, into.size())));
      throw ReadFailure{f->number, got};
    }
    return real_.read(h, into);
  }
  void write(Handle h, std::string_view bytes, std::size_t& written) override {
    written = 0;
    if (const Fault* f = due(Op::write, {})) {
      if (f->partial > 0)
        real_.write(h, bytes.substr(0, std::min(f->partial, bytes.size())),
                    written);
      throw Failure{f->number};
    }
    real_.write(h, bytes, written);
  }
  void cut(Handle h, std::uint64_t position) override {
    check(Op::cut);
    real_.cut(h, position);
  }
  void close(Handle h) override {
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
  void check(Op op, std::string_view name = {}) {
    if (const Fault* f = due(op, name)) throw Failure{f->number};
  }

  Disk& real_;
  std::array<long, op_count> calls_{};
  std::vector<Fault> faults_;
  Op hook_op_ = Op::current_directory;
  long hook_call_ = 0;
  std::function<void()> hook_;
  std::string only_name_;
  long failures_ = 0;
};

}  // namespace mapscan::testing
