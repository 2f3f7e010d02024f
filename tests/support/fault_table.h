// FaultTable: which calls of a test double fail, and how; it knows the
// operations only by name (`Op`, the double's enum) and nothing of who makes
// the calls or why.
//
// A rule reads "the nth <op> on <path> fails with <number>": `path` is a
// path below the start (names joined by the platform's separator; none:
// anywhere), `nth` counts (1-based) the calls of that operation on that
// path, or anywhere among all of its calls; `later` fails every call from
// the nth on, and `nth` 0 every call. A failing write first writes
// `partial` bytes (a disk that fills up), a failing read reads them; the
// number `no_memory` stands for an allocation that fails. A rule may
// instead run a piece of the test just before the call it names (`before`).
//
// Reads of a file's bytes are named by what they read, not by when: a byte
// rule (`fail_bytes`) at offset X of a file fails every read of it that
// covers X, in every open of the file and on any thread, once the bytes
// before X are read. So a read ahead on another thread and the scan's own
// read of the same bytes meet the same fault, and a run is the same with
// threads or without; and a read of a long range that covers X fails where
// the read of the one chunk covering X would, with the same bytes before it.
//
// Order: rules are armed before the calls they name; calls may then come
// from any thread, one lock around the counts (an action runs outside it).
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <new>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "os/failure.h"
#include "os/mutex.h"

namespace mapscan::testing {

// A rule's number that stands for an allocation that fails.
inline constexpr int no_memory = -1;

#ifdef _WIN32
inline constexpr char key_separator = '\\';
#else
inline constexpr char key_separator = '/';
#endif

// What a failing call does: fail with `number` after `partial` bytes.
struct Fault {
  int number = 0;
  std::size_t partial = 0;
};

[[noreturn]] inline void throw_fault(const Fault& f, std::size_t done = 0) {
  if (f.number == no_memory) throw std::bad_alloc();
  throw Failure{f.number, done};
}

template <class Op, std::size_t op_count>
class FaultTable {
 public:
  struct Rule {
    Op op;
    std::optional<std::string> path{};  // none: anywhere
    long nth = 0;                       // 0: every call
    bool later = false;                 // the nth and every one after it
    int number = 0;
    std::size_t partial = 0;
  };

  void fail(Rule rule) EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    rules_.push_back({std::move(rule), {}, false});
  }
  // Runs `action` just before the call `rule` names, on the thread that
  // makes it.
  void before(Rule rule, std::function<void()> action) EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    rules_.push_back({std::move(rule), std::move(action), true});
  }
  // Every read of `path` that covers byte `at` fails with `number`.
  void fail_bytes(std::string path, std::uint64_t at, int number)
      EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    bytes_.emplace(std::move(path), Bytes{at, number});
  }

  // Counts a call of `op` on `path`; the fault it meets, if any.
  std::optional<Fault> due(Op op, std::string_view path) EXCLUDES(mutex_) {
    std::function<void()> action;
    std::optional<Fault> fault;
    {
      MutexLock lock(mutex_);
      const std::size_t k = static_cast<std::size_t>(op);
      const long anywhere = ++calls_[k];
      const long here = ++on_path_[{k, std::string(path)}];
      for (Armed& a : rules_) {
        const Rule& r = a.rule;
        if (r.op != op || (r.path && *r.path != path)) continue;
        const long n = r.path ? here : anywhere;
        if (!(r.nth == 0 || n == r.nth || (r.later && n > r.nth))) continue;
        if (a.acts) {
          if (!action && a.action) action = std::exchange(a.action, nullptr);
          continue;
        }
        if (!fault) {
          ++failures_;
          fault = Fault{r.number, r.partial};
        }
      }
    }
    if (action) action();
    return fault;
  }
  // The same, thrown.
  void check(Op op, std::string_view path) {
    if (std::optional<Fault> f = due(op, path)) throw_fault(*f);
  }

  // A read of `path` from byte `offset` into `into` through `read` (which
  // reads a part of it from there), counted as `op`: it fails as the call's
  // rule says, or where it covers a failing byte.
  template <class Read>
  std::size_t read(Op op, std::string_view path, std::uint64_t offset,
                   std::span<char> into, Read read) {
    std::optional<Fault> f = due(op, path);
    if (!f) f = covered(path, offset, into.size());
    if (!f) return read(into);
    std::size_t got = 0;
    if (f->partial > 0)
      got = read(into.first(std::min(f->partial, into.size())));
    throw_fault(*f, got);
  }

  long calls(Op op) const EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    return calls_[static_cast<std::size_t>(op)];
  }
  long failures() const EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    return failures_;
  }

 private:
  struct Armed {
    Rule rule;
    std::function<void()> action;  // until it has run
    // An action's rule, which never fails a call, before or after it ran.
    bool acts = false;
  };
  struct Bytes {
    std::uint64_t at;
    int number;
  };
  // The first failing byte of `path` in [offset, offset + size), as a fault
  // that reads what lies before it.
  std::optional<Fault> covered(std::string_view path, std::uint64_t offset,
                               std::size_t size) EXCLUDES(mutex_) {
    MutexLock lock(mutex_);
    std::optional<Bytes> first;
    const auto [from, to] = bytes_.equal_range(std::string(path));
    for (auto it = from; it != to; ++it) {
      const Bytes& b = it->second;
      if (b.at >= offset && b.at - offset < size &&
          (!first || b.at < first->at))
        first = b;
    }
    if (!first) return std::nullopt;
    ++failures_;
    return Fault{first->number, static_cast<std::size_t>(first->at - offset)};
  }

  mutable Mutex mutex_;
  std::vector<Armed> rules_ GUARDED_BY(mutex_);
  std::multimap<std::string, Bytes, std::less<>> bytes_ GUARDED_BY(mutex_);
  std::array<long, op_count> calls_ GUARDED_BY(mutex_){};
  std::map<std::pair<std::size_t, std::string>, long> on_path_
      GUARDED_BY(mutex_);
  long failures_ GUARDED_BY(mutex_) = 0;
};

}  // namespace mapscan::testing
