// libFuzzer: archive bytes of any kind through the extraction, read in
// 32,000-byte reads and in reads split at random points.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "support/extraction_check.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  std::uint64_t seed = 0;
  if (size >= sizeof seed) {
    std::memcpy(&seed, data, sizeof seed);
    data += sizeof seed;
    size -= sizeof seed;
  }
  std::string archive(reinterpret_cast<const char*>(data), size);
  std::string broke = mapscan::testing::check_extraction(archive, seed);
  if (!broke.empty()) {
    std::fprintf(stderr, "%s\n", broke.c_str());
    std::abort();
  }
  return 0;
}
