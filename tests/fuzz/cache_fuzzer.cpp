// libFuzzer: bytes of any kind as the cache's file, read as a run reads
// it: every record its index names is either refused or taken, and one
// taken is exactly what its bytes say (encoded again, the same bytes); and
// the same bytes as one record of an archive of any size.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "cache/result_cache.h"
#include "support/memory_cache_files.h"

namespace {

void broke(const char* what) {
  std::fprintf(stderr, "%s\n", what);
  std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data,
                                      std::size_t size) {
  using namespace mapscan;
  const std::string bytes(reinterpret_cast<const char*>(data), size);
  if (size >= 8) {
    std::uint64_t archive_size = 0;
    std::memcpy(&archive_size, data, sizeof archive_size);
    const std::string_view body = std::string_view(bytes).substr(8);
    if (auto r = ArchiveRecord::decode(body, archive_size)) {
      if (r->encode() != body) broke("a record that is not its bytes");
      if (!r->whole(archive_size)) broke("a record taken that is not whole");
    }
  }
  testing::MemoryCacheFiles files(std::int64_t{20000} * 86400 * 1'000'000'000);
  files.files[std::string(ResultCache::file_name)] = bytes;
  const std::function<std::string()> where = [] { return std::string("/"); };
  {
    ResultCache cache(files, "mapscan fuzzed\n");
    for (const FileIdentity& id : cache.identities()) {
      std::optional<ArchiveRecord> r = cache.find(id, where);
      if (r && !r->whole(id.size)) broke("a record taken that is not whole");
    }
    cache.save();
  }
  // What a run left is read again as it was.
  ResultCache again(files, "mapscan fuzzed\n");
  for (const FileIdentity& id : again.identities()) again.find(id, where);
  return 0;
}
