// The search over one 32,000-byte read: the scan's marker search, and the
// whole extraction of a read, against a plain memmem loop per pattern.
#include <benchmark/benchmark.h>
#include <string.h>

#include <cstring>
#include <string>

#include "search/marker_search.h"
#include "search/search_core.h"
#include "search/search_keys.h"

namespace {

using namespace mapscan;

const SearchKeys keys = SearchKeys::standard();
const std::string patterns[] = {
    keys.nextmap_pattern(), keys.worldspawn_pattern(), keys.message_pattern()};

// Binary bytes, with the entity text of one map in every `every` reads.
std::string chunk(bool with_map) {
  std::string s(SearchCore::read_size, '\0');
  std::uint32_t x = 12345;
  for (char& c : s) {
    x = x * 1103515245u + 12345u;
    c = static_cast<char>(x >> 24);
  }
  if (with_map) {
    std::string e =
        "{\n\"classname\" \"worldspawn\"\n\"message\" \"The Reed\"\n"
        "\"nextmap\" \"lv12\"\n}\n";
    s.replace(16000, e.size(), e);
  }
  return s;
}

void BM_FindMarker(benchmark::State& state) {
  std::string c = chunk(state.range(0) != 0);
  for (auto _ : state) {
    std::size_t n = 0;
    for (std::size_t q = find_marker(c.data(), 0, c.size()); q < c.size();
         q = find_marker(c.data(), q + 1, c.size()))
      ++n;
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(state.iterations() *
                          static_cast<std::int64_t>(c.size()));
}
BENCHMARK(BM_FindMarker)->Arg(0)->Arg(1);

// What a plain search does: count and find each of the three patterns.
void BM_MemmemThreePatterns(benchmark::State& state) {
  std::string c = chunk(state.range(0) != 0);
  for (auto _ : state) {
    std::size_t n = 0;
    for (const std::string* p : {&patterns[0], &patterns[1], &patterns[2]}) {
      const char* at = c.data();
      const char* end = c.data() + c.size();
      while (const void* hit = ::memmem(at, static_cast<std::size_t>(end - at),
                                        p->data(), p->size())) {
        ++n;
        at = static_cast<const char*>(hit) + p->size();
      }
    }
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(state.iterations() *
                          static_cast<std::int64_t>(c.size()));
}
BENCHMARK(BM_MemmemThreePatterns)->Arg(0)->Arg(1);

// One read through the extraction: carry, search, entries.
void BM_ScanRead(benchmark::State& state) {
  std::string c = chunk(state.range(0) != 0);
  SearchCore core(keys);
  for (auto _ : state) {
    const SearchedRead& r = core.read([&](std::span<char> into, std::size_t) {
      std::memcpy(into.data(), c.data(), c.size());
      return ReadOutcome{c.size(), false, 0};
    });
    std::size_t n = 0;
    for (const RawEntry& e : r.entries) n += e.name.size;
    benchmark::DoNotOptimize(n);
  }
  state.SetBytesProcessed(state.iterations() *
                          static_cast<std::int64_t>(c.size()));
}
BENCHMARK(BM_ScanRead)->Arg(0)->Arg(1);

}  // namespace

BENCHMARK_MAIN();
