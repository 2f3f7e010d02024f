// One archive searched in ranges on several threads and stitched
// (search/range_search.h), against its search by one thread: the time and
// the lines of each, for what a split of a large archive would give.
//
//   build/range_bench FILE THREADS
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <thread>
#include <vector>

#include "search/range_search.h"

namespace {

using namespace mapscan;

double seconds_since(std::chrono::steady_clock::time_point t) {
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t)
      .count();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: range_bench FILE THREADS\n");
    return 2;
  }
  const int fd = ::open(argv[1], O_RDONLY);
  if (fd < 0) return 1;
  // Moving the offset to the end does no harm, as every later read is a pread at its own offset.
  const off_t size = ::lseek(fd, 0, SEEK_END);
  const std::size_t threads = std::strtoul(argv[2], nullptr, 10);
  const SearchKeys keys = SearchKeys::standard();
  // One descriptor serves all the threads, since pread never moves the shared offset. The loop
  // goes on after a short pread, so only a chunk left partly empty is reported as the end.
  auto read = [&](std::uint64_t at, std::span<char> into) {
    std::size_t got = 0;
    while (got < into.size()) {
      const ssize_t n = ::pread(fd, into.data() + got, into.size() - got,
                                static_cast<off_t>(at + got));
      if (n <= 0) break;
      got += static_cast<std::size_t>(n);
    }
    return ReadOutcome{got, got < into.size(), 0};
  };
  // The 1 added covers a partial last read.
  const std::uint64_t reads =
      static_cast<std::uint64_t>(size) / RangeSearch::read_size + 1;
  // Rounded up, so that the ranges together reach the end: 11 reads on 4 threads give 3 each,
  // starting at reads 0, 3, 6 and 9, the last range running past the end.
  const std::uint64_t per = (reads + threads - 1) / threads;
  const auto t0 = std::chrono::steady_clock::now();
  std::vector<std::unique_ptr<RangeSearch>> ranges;
  // All are made before a thread starts, as growing the vector would move elements the threads
  // index.
  for (std::size_t k = 0; k < threads; ++k)
    ranges.push_back(std::make_unique<RangeSearch>(keys));
  std::vector<std::thread> pool;
  // k is captured by value because the loop goes on changing it.
  for (std::size_t k = 0; k < threads; ++k)
    pool.emplace_back([&, k] {
      ranges[k]->begin(k * per * RangeSearch::read_size, read);
      ranges[k]->search_to((k + 1) * per * RangeSearch::read_size, read);
    });
  for (std::thread& t : pool) t.join();
  // In file order, whichever thread finished first; ranges still owns them.
  std::vector<RangeSearch*> order;
  for (auto& r : ranges) order.push_back(r.get());
  const std::vector<LoggedRead> out = RangeSearch::stitch(order, read);
  const double took = seconds_since(t0);
  std::size_t lines = 0;
  for (const LoggedRead& r : out) lines += r.entries.size();
  std::printf("%zu threads: %.3f s, %zu reads, %zu lines\n", threads, took,
              out.size(), lines);
  ::close(fd);
}
