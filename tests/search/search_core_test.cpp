// The search core's reads, kept in a log or a record and given back: each
// read comes back as the core gave it, its outcome, its work and its
// entries, with the read that completed them.
#include "search/search_core.h"

#include <gtest/gtest.h>

#include <cstring>
#include <thread>

#include "ahead/archive_log.h"
#include "cache/archive_record.h"
#include "os/mutex.h"
#include "support/archive.h"
#include "support/scan_bytes.h"

namespace mapscan::testing {
namespace {

// One read as the chunk loop meets it.
struct Met {
  ReadOutcome outcome;
  bool has_work = false;
  std::vector<std::string> lines;
  bool operator==(const Met&) const = default;
};

Met met(const SearchedRead& r) {
  Met m{r.outcome, r.has_work, {}};
  for (const RawEntry& e : r.entries) m.lines.push_back(as_line(e));
  return m;
}

// `archive` through the core in whole reads, each read also handed to `keep`.
template <class Keep>
std::vector<Met> search(const std::string& archive, Keep keep) {
  SearchCore core(default_keys());
  core.reset();
  std::vector<Met> reads;
  std::size_t at = 0;
  for (bool end = false; !end;) {
    const SearchedRead& r = core.read([&](std::span<char> chunk, std::size_t) {
      const std::size_t n = std::min(chunk.size(), archive.size() - at);
      std::memcpy(chunk.data(), archive.data() + at, n);
      at += n;
      return ReadOutcome{n, n < chunk.size(), 0};
    });
    keep(r);
    reads.push_back(met(r));
    end = r.outcome.end;
  }
  return reads;
}

template <class Source>
std::vector<Met> replayed(Source& source, std::size_t reads) {
  std::vector<Met> out;
  for (std::size_t i = 0; i < reads; ++i) {
    const SearchedRead* r = source.next_read();
    if (!r) break;
    out.push_back(met(*r));
  }
  EXPECT_EQ(source.next_read(), nullptr);
  return out;
}

TEST(SearchCore, ALogAndARecordGiveBackEveryReadAsTheCoreGaveIt) {
  constexpr std::size_t read = SearchCore::read_size;
  const struct Case {
    const char* what;
    std::string archive;
  } cases[] = {
      {"no archive bytes at all", ""},
      {"one map in the last read", filler(3 * read) + worldspawn("ka1", "Ka")},
      {"an entity split by reads, idle reads around it",
       place(filler(9 * read), 4 * read - 30, worldspawn("ka2", "Split"))},
      {"several entries in one read, then a run of idle reads",
       worldspawn("ka3", "Three") + many_entries("kb", 5) + filler(12 * read)},
      {"entries in reads one after another",
       worldspawn("kc1", "One") + filler(read) + worldspawn("kc2", "Two") +
           filler(read) + many_entries("kd", 900)},
      {"an archive of whole reads, its end a read of nothing",
       place(filler(4 * read), read, worldspawn("ka4", "Whole"))},
      {"a title carried from one read to a key in a later one",
       worldspawn("ka5", "Carried") + filler(5 * read) +
           "\"nextmap\" \"ka6\"\n"},
  };
  for (const Case& c : cases) {
    ArchiveRecord record;
    const std::vector<Met> core =
        search(c.archive, [&](const SearchedRead& r) { record.add(r); });
    // The log holds less than an archive's reads: written as it is read.
    Mutex lock;
    ArchiveLog log(lock);
    std::thread writer([&] {
      search(c.archive,
             [&](const SearchedRead& r) { EXPECT_TRUE(log.add(r)); });
      log.finish(true);
    });
    EXPECT_EQ(replayed(log, core.size()), core) << c.what;
    writer.join();
    ASSERT_TRUE(record.whole(c.archive.size())) << c.what;
    RecordReplay replay(std::move(record));
    EXPECT_EQ(replayed(replay, core.size()), core) << c.what;
  }
}

}  // namespace
}  // namespace mapscan::testing
