// A whole run of the program in this process, on a real tree, with the
// console recorded and the keyboard scripted.
#pragma once

#include <concepts>
#include <cstdlib>
#include <functional>
#include <sstream>
#include <string>
#include <type_traits>
#include <vector>

#include "cache/result_cache.h"
#include "run_control.h"
#include "support/faulty_disk.h"
#include "support/memory_disk.h"
#include "support/native_disk.h"
#include "support/temp_tree.h"
#include "walk/directory_walk.h"

namespace mapscan::testing {

class RecordingConsole final : public Console {
 public:
  void print(text_view t) override {
    out_.append(t);
    column_ += static_cast<int>(t.size());
  }
  void end_line() override {
    out_ += '\n';
    column_ = 1;
  }
  int column() const override { return column_; }
  const std::string& text() const { return out_; }

 private:
  std::string out_;
  int column_ = 1;
};

// What the run says on standard error, its lines each ended by "\n".
class RecordingErrors final : public ErrorOutput {
 public:
  void write_line(std::string_view line) override {
    out_.append(line);
    out_ += '\n';
  }
  const std::string& text() const { return out_; }

 private:
  std::string out_;
};

// Presses Esc just before the n-th time the step at `location` begins.
class ScriptedKeyboard final : public Keyboard {
 public:
  ScriptedKeyboard(int location = 0, int nth = 1)
      : location_(location), nth_(nth) {}
  void enable_escape_trap() override { enabled_ = true; }
  bool escape_pressed(int next_step) override {
    if (enabled_ && !pressed_ && next_step == location_ && --nth_ == 0)
      pressed_ = true;
    return pressed_;
  }

 private:
  int location_;
  int nth_;
  bool enabled_ = false;
  bool pressed_ = false;
};

struct RunResult {
  int status;
  std::string console;
  std::string errors;  // what it said on standard error
  // How often the run called each operation of the disk (the shared_ ones:
  // the threads that search ahead).
  std::array<long, op_count> calls{};
  // The reads the run's own thread made, in order.
  std::vector<ReadKey> reads;
  // The calls the disk's fault table failed.
  long failures = 0;
  // The map lists taken as read ahead, in order.
  std::vector<std::string> lists_taken;
  // The console's lines after the three banner lines.
  std::vector<std::string> lines() const {
    std::vector<std::string> out;
    std::istringstream in(console);
    std::string line;
    int skip = 3;
    while (std::getline(in, line))
      if (skip-- <= 0) out.push_back(line);
    return out;
  }
};

inline constexpr std::string_view test_cache_key = "mapscan test run\n";

// MAPSCAN_TEST_RANGE_READS=N: every archive the threads search is split
// into ranges of N reads, however small (ctest runs the random trees and
// the fault sweep so too); unset, the program's own split.
inline AheadSettings ahead_for_tests(unsigned threads) {
  AheadSettings a{.threads = threads,
                  .spare_files = [] { return plenty_of_files; },
                  .planned_from = 0};
  if (const char* v = std::getenv("MAPSCAN_TEST_RANGE_READS")) {
    a.split_from = 0;
    a.range_reads = std::strtoul(v, nullptr, 10);
  }
  return a;
}

// Runs mapscan on `real` where it is; `setup` may arm faults on the disk;
// `ahead`: the pool's settings;
// `lines_whole`: a map-list line in one write, or a write per piece;
// `cache`: the files of the cache the run takes searches from and keeps
// them in (none: every archive is searched);
// `logged`: told of each archive a thread searched ahead to its end.
template <std::invocable<FaultyDisk&> Setup>
RunResult run_with(Disk& real, Setup setup, const AheadSettings& ahead,
                   Keyboard* keys = nullptr, bool lines_whole = true,
                   CacheFiles* cache = nullptr,
                   std::function<void(const std::string&)> logged = {}) {
  FaultyDisk disk(real);
  setup(disk);
  if (logged) disk.on_read_through(std::move(logged));
  WorkingDirectory directory(disk);
  RecordingConsole console;
  RecordingErrors errors;
  NoKeyboard none;
  std::optional<ResultCache> results;
  if (cache) results.emplace(*cache, std::string(test_cache_key));
  RunControl rc(directory, console, keys ? *keys : none,
                {.info_line = "mapscan test run",
                 .scan = {.lines_whole = lines_whole,
                          .cache = results ? &*results : nullptr},
                 .ahead = ahead,
                 .errors = &errors});
  int status = rc.run();
  if (results) results->save();
  RunResult result{status,       console.text(),  errors.text(),     {},
                   disk.reads(), disk.failures(), disk.lists_taken()};
  for (Op op : all_ops)
    result.calls[static_cast<std::size_t>(op)] = disk.calls(op);
  return result;
}

// The same on `ahead` threads that search archives ahead of the scan (every
// archive, however small: the tests' are).
template <std::invocable<FaultyDisk&> Setup>
RunResult run_on(Disk& real, Setup setup, Keyboard* keys = nullptr,
                 unsigned ahead = 0, bool lines_whole = true,
                 CacheFiles* cache = nullptr,
                 std::function<void(const std::string&)> logged = {}) {
  return run_with(real, setup, ahead_for_tests(ahead), keys, lines_whole, cache,
                  std::move(logged));
}

// The same, started in `start`: a directory of the system's disk, or the
// root of a tree in memory.
template <class Start, std::invocable<FaultyDisk&> Setup>
RunResult run_in(Start&& start, Setup setup, Keyboard* keys = nullptr,
                 unsigned ahead = 0, bool lines_whole = true,
                 CacheFiles* cache = nullptr,
                 std::function<void(const std::string&)> logged = {}) {
  if constexpr (std::is_same_v<std::remove_cvref_t<Start>, MemoryTree>) {
    MemoryDisk real(start);
    return run_on(real, std::move(setup), keys, ahead, lines_whole, cache,
                  std::move(logged));
  } else {
    InDirectory in(start);
    NativeDisk real;
    return run_on(real, std::move(setup), keys, ahead, lines_whole, cache,
                  std::move(logged));
  }
}

inline RunResult run_in(const fs::path& start, Keyboard* keys = nullptr) {
  return run_in(
      start, [](FaultyDisk&) {}, keys);
}
inline RunResult run_in(MemoryTree& tree, Keyboard* keys = nullptr) {
  return run_in(
      tree, [](FaultyDisk&) {}, keys);
}

}  // namespace mapscan::testing
