// FileBudget: the open files that the threads searching ahead may hold at
// once, all of them together (directories and archives), so that they can
// never take the files the walk and the scan need. A file is taken before
// each open and given back at its close; when none is left, the threads do
// without, and the scan reads alone. Safe from any thread.
//
// for_pool() gives the budget of a pool from the files the process may
// still open; an open is take_opening(), then opened() or open_failed(),
// and closed() at its close.
#pragma once

#include <atomic>
#include <memory>

#include "os/directory.h"
#include "os/failure.h"

namespace mapscan {

class FileBudget {
 public:
  // What the run itself opens beyond what it holds when it starts: the map
  // list, and while an archive is opened, the archive, the name it is
  // examined by, and the directory of a link to it (or, instead, the
  // directory it enters or climbs to, and the level on the way); and one to
  // spare.
  static constexpr unsigned run_files = 5;
  // The fewest files worth searching ahead with: the start directory held,
  // and an archive being opened.
  static constexpr unsigned least_files = 4;
  // More never helps: the directory of every archive planned ahead (at
  // most 64, one directory each in a collection of add-ons), a directory
  // per level planned, and an archive being opened per thread are fewer.
  static constexpr unsigned most_files = 192;
  // The files the threads may hold when the process may still open
  // `spare`: what the run leaves, at most most_files; 0 (no threads) when
  // that is fewer than least_files.
  static constexpr unsigned for_pool(unsigned spare) {
    const unsigned files = spare > run_files ? spare - run_files : 0;
    if (files < least_files) return 0;
    return files < most_files ? files : most_files;
  }

  explicit FileBudget(unsigned files) : left_(files) {}
  // `count` files, if that many are left.
  bool take(unsigned count = 1) {
    unsigned n = left_.load();
    while (n >= count && !left_.compare_exchange_weak(n, n - count)) {
    }
    return n >= count;
  }
  void give(unsigned count = 1) { left_ += count; }

  // An open takes `opening` files while it lasts (a name is examined
  // through a descriptor of its own before the file is opened, and the
  // directory of a link to it is held while the link is followed), and
  // keeps one once it succeeded.
  static constexpr unsigned opening = 3;
  bool take_opening() { return take(opening); }
  void opened() { give(opening - 1); }
  void closed() { give(); }
  // A failed open gives its files back, all but one when the system
  // refused a file (err::too_many_files): the pool shrinks for good.
  void open_failed(int number) {
    give(number == err::too_many_files ? opening - 1 : opening);
  }
  unsigned left() const { return left_.load(); }

 private:
  std::atomic<unsigned> left_;
};

// `dir`, holding a file of `budget` that goes back when the last holder
// lets it go. A file already taken; given back at once when even the holder
// cannot be had.
inline std::shared_ptr<Directory> held(
    std::shared_ptr<Directory> dir, const std::shared_ptr<FileBudget>& budget) {
  struct Holder {
    Holder(std::shared_ptr<Directory> d, std::shared_ptr<FileBudget> b)
        : dir(std::move(d)), budget(std::move(b)) {}
    ~Holder() {
      dir.reset();  // closed before its file counts as free
      budget->give();
    }
    Holder(const Holder&) = delete;
    Holder& operator=(const Holder&) = delete;
    std::shared_ptr<Directory> dir;
    std::shared_ptr<FileBudget> budget;
  };
  std::shared_ptr<Holder> h;
  try {
    h = std::make_shared<Holder>(std::move(dir), budget);
  } catch (...) {
    budget->give();
    throw;
  }
  return {h, h->dir.get()};
}

}  // namespace mapscan
