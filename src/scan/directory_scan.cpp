#include "scan/directory_scan.h"

#include <algorithm>
#include <array>
#include <functional>
#include <optional>
#include <string>
#include <variant>

#include "cache/result_cache.h"
#include "scan/archive_source.h"

namespace mapscan {

const ErrorPolicy on_scan_error = {
    .prints_fehler = true, .closes_all_files = true, .resume_at = 0};

namespace {
// File numbers: closing all files closes both, the newest first.
constexpr int archive = 1;
constexpr int map_list = 2;
constexpr text_view archive_pattern = "PAK*.PAK";
constexpr int archive_attributes =
    attr::hidden | attr::system | attr::read_only | attr::archive;

struct ScanState {
  ScanState(const RunContext& r, const ScanSettings& st, SearchCore& c,
            ScanAhead* a, bool& m)
      : run(r),
        directory(r.directory),
        settings(st),
        core(c),
        all_ahead(a),
        ahead(a && (!st.cache || m) ? a : nullptr),
        cache(st.cache),
        missed(m) {}
  const RunContext& run;
  WorkingDirectory& directory;
  const ScanSettings& settings;
  SearchCore& core;
  // The search ahead, once it is of use: with a cache, only from the first
  // archive the cache did not give on; before it the scan only tells the
  // threads of the archives it examines, so that they list the tree ahead
  // of the walk (and search those the cache does not know).
  ScanAhead* const all_ahead;
  ScanAhead* ahead;
  ResultCache* cache;
  bool& missed;  // the run met an archive the cache did not give
  // The current archive's source, chosen at S5 or S9 (null before the
  // first archive is open): `chosen`, whose next reads C14 looks at
  // (`reads`), and its record for the cache around that where it is kept.
  ArchiveSource* source = nullptr;
  std::variant<std::monostate, OwnSource, ReplayedSource, CachedSource> chosen;
  std::optional<ReadsAhead> reads;
  std::optional<RecordedSource> recorded;
  // C5's read, until the next: C10 to C19 walk its entries, up to
  // next_entry. The archive's entries are counted as they are taken
  // (`taken`); those before written_to went out in one write with the first
  // of them (C14), and their own writes only count what reached the file.
  SearchedRead read;
  std::size_t next_entry = 0;
  std::size_t taken = 0;
  std::size_t written_to = 0;
  const ErrorPolicy* outer = nullptr;
  text archive_name;
  RawEntry entry;
  text_view name, title;  // cut from `entry`, whose bytes they are
  // The rooms kept across lines, so that no line allocates or copies more
  // than its pieces: C14's one write, and the piece each of C14 to C18
  // writes or prints.
  std::string lines;
  text piece;
};

using S = ScanState;

Next install_scan_policy(S& s) {
  s.outer = s.run.steps.policy();
  s.run.steps.install(&on_scan_error);
  return Next::follow();
}
// Created, or emptied when it exists.
Next open_map_list(S& s) {
  s.directory.open_output(map_list, map_list_name);
  return Next::follow();
}
Next list_archives(S& s) {
  s.archive_name = s.directory.list_first(archive_pattern, archive_attributes);
  return Next::follow();
}
// S4 and S8.
Next end_of_archives(S& s) {
  bool end = s.archive_name.empty();
  // With a cache, before its first miss too: the threads list ahead and
  // search what it does not know.
  if (s.all_ahead && !end) s.all_ahead->archive_listed();
  return end ? Next::go(loc::S11) : Next::follow();
}
// The worker still writing a log the scan is done with stops.
void end_search(S& s) {
  s.source = nullptr;
  s.read = {};
  s.taken = 0;
  s.written_to = 0;
  s.recorded.reset();
  s.reads.reset();
  s.chosen.emplace<std::monostate>();
}
// What the cache holds of the archive that is `id`; none when it holds
// nothing sound, or when it cannot be asked (no memory: then it is searched).
std::optional<ArchiveRecord> cached_record(
    S& s, const FileIdentity& id, const std::function<std::string()>& where) {
  try {
    return s.cache->find(id, where);
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}
// The archive's reads come from `chosen`.
void use(S& s, ArchiveSource& chosen) { s.source = &s.reads.emplace(chosen); }
// The search of the archive that is `id` is recorded for the cache when
// the cache may keep it. Whether a page of it was dirty before its first
// read: asked now of the file opened here, before it is read; for a
// worker's search (`replayed`), what the worker was told at its open.
void record_search(S& s, const FileIdentity& id,
                   const std::function<std::string()>& where,
                   ArchiveLog* replayed) {
  try {
    if (!s.cache->may_keep(id, where, [&] {
          return replayed ? replayed->settled_at_open()
                          : s.directory.settled(archive);
        }))
      return;
  } catch (const std::bad_alloc&) {
    return;
  }
  s.source = &s.recorded.emplace(*s.source, *s.cache, id);
}
// The archive opened for chunk reading, and, when `identify`, what it is
// (none where that is not known: it is searched here, and not kept).
std::optional<FileIdentity> open_to_search(S& s, bool identify) {
  s.directory.open_chunk_reading(archive, s.archive_name);
  if (!identify) return std::nullopt;
  try {
    return s.directory.identify(archive);
  } catch (const Failure&) {
    return std::nullopt;
  }
}
// The first archive the cache does not give, examined as `seen`: from here
// on the search ahead is of use (the workers may have searched this one
// already: they plan every archive the cache does not know). The threads
// heard of it at S4 and, where examined, above; one not examined starts
// them now.
void first_missed(S& s, const std::optional<FileIdentity>& seen) {
  s.missed = true;
  s.ahead = s.all_ahead;
  if (s.ahead && !seen) s.ahead->archive_examined(seen);
}
// The archive's source: a worker's search of it, else the cache's record,
// else the scan's own search.
void choose(S& s, std::shared_ptr<ArchiveLog> log,
            std::optional<ArchiveRecord> record) {
  const OwnReads own{s.directory, archive, s.core};
  if (log)
    use(s, s.chosen.emplace<ReplayedSource>(own, std::move(log)));
  else if (record)
    use(s, s.chosen.emplace<CachedSource>(std::move(*record)));
  else
    use(s, s.chosen.emplace<OwnSource>(own));
}
// S5 and S9. An archive a worker searched is not opened: its name is
// examined, and where it is still the very file the worker opened (device,
// inode, size, times) the worker's search is replayed. That is what the
// scan's own open and search would give: the worker opened it with the same
// credentials, and a change of its mode or its bytes since would have
// changed its change time. So is one the cache holds the search of, by its
// examination alone, where the system tells that the open would be allowed
// now (the run that kept it may have had other groups). Any other archive
// is opened here (so it is readable now, by the rules of every open:
// access, links, kind), and searched here unless a worker searched that
// very file or the cache holds the search of that very file, the one now
// open (see result_cache.h). A link to an archive is never examined: it is
// opened by its rule as always; the cache goes by the file it reached, so
// a link turned to another file is another file.
Next open_archive(S& s) {
  end_search(s);
  const std::function<std::string()> where = [&s] {
    return s.directory.path_of(s.archive_name);
  };
  // The identity the search ahead and the cache are asked by, chosen once:
  // the name's, where examining the name tells it, else that of the file
  // opened.
  std::optional<FileIdentity> seen;
  if (s.ahead || s.cache) seen = s.directory.examine(s.archive_name);
  if (s.ahead)
    s.ahead->archive_examined(seen);
  else if (s.all_ahead && seen)
    s.all_ahead->archive_examined(seen);  // to list ahead
  std::optional<ArchiveRecord> record;
  if (s.cache && seen) {
    record = cached_record(s, *seen, where);
    // Not known to be readable: opened first, as without the cache.
    if (record && s.directory.may_read(s.archive_name)) {
      s.directory.open_replayed(archive, s.archive_name);
      use(s, s.chosen.emplace<CachedSource>(std::move(*record)));
      return Next::follow();
    }
  }
  if (s.cache && !record && !s.missed) first_missed(s, seen);
  // What the searched file is, where that is known.
  std::optional<FileIdentity> opened;
  const bool open_first = s.ahead && !seen;
  if (open_first) opened = open_to_search(s, true);
  const std::optional<FileIdentity>& id = seen ? seen : opened;
  std::shared_ptr<ArchiveLog> log =
      s.ahead && id ? s.ahead->take(*id) : nullptr;
  if (log && !open_first) {
    try {
      s.directory.open_replayed(archive, s.archive_name);
    } catch (...) {
      log->abandon();
      throw;
    }
    opened = seen;
  } else if (!open_first) {
    opened = open_to_search(s, s.cache != nullptr);
  }
  // The answer for the file examined stands for that very file opened
  // (now known readable); another is asked for.
  if (!s.cache || !opened || log)
    record.reset();
  else if (!seen || !opened->unchanged(*seen))
    record = cached_record(s, *opened, where);
  const bool recorded = s.cache && opened && !record;
  ArchiveLog* const replayed = log.get();  // held by the source chosen
  choose(s, std::move(log), std::move(record));
  if (recorded) record_search(s, *opened, where, replayed);
  return Next::follow();
}
// The first archive is read with the map list still open from S2.
Next read_first_archive(S&) { return Next::go(loc::C1); }
Next next_archive(S& s) {
  s.archive_name = s.directory.list_next();
  return Next::follow();
}
// The chunk loop closed all files at the previous archive's end.
Next reopen_map_list(S& s) {
  s.directory.open_append(map_list, map_list_name);
  return Next::follow();
}

// The chunk loop. Its failures end at C2, which fails on a closed archive
// and so leads to C3, the archive's end.
Next test_archive_end(S& s) {
  s.directory.expect_reading(archive);
  return s.source->at_end() ? Next::follow() : Next::go(loc::C5);
}
Next close_all_files(S& s) {
  s.directory.close_all();
  return Next::follow();
}
Next to_next_archive(S&) { return Next::go(loc::S7); }
Next read_chunk(S& s) {
  s.read = {};
  s.next_entry = 0;
  s.read = s.source->read();
  return Next::follow();
}
Next skip_idle_chunk(S& s) {
  return s.read.has_work ? Next::go(loc::C9) : Next::follow();
}
Next back_to_read(S&) { return Next::go(loc::C1); }
bool entry_ready(S& s) { return s.next_entry < s.read.entries.size(); }
Next first_entry(S& s) {
  return entry_ready(s) ? Next::follow() : Next::go(loc::C20);
}
// The entry comes with its title, so C12 has nothing left to find.
Next take_entry(S& s) {
  s.entry = s.read.entries[s.next_entry++];
  ++s.taken;
  return Next::follow();
}
Next cut_name(S& s) {
  s.name = text_before(s.entry.name.view(), "\"");
  return Next::follow();
}
text_view title_of(const RawEntry& e) {
  return text_before(e.title.view(), "\"");
}
// The lines of the archive's entries from this one on go out in one write,
// those of this read and of the reads after it, looked at now (up to
// lines_ahead bytes, reads_ahead reads); C14 and C17 then count, piece by
// piece, what reached the file, or fail where it fell short, so the map
// list and every "fehler" are those of a write per piece. A failure closes
// the list, so the pieces after it fail as they would. (A line too long to
// join ends the one write before it: C14 or C17 fails on it.) Whatever went
// out ahead and is never counted, at Esc or a failure, the list's close
// cuts. A read looked at fails, if it does, at its own C5 (ReadsAhead).
constexpr std::size_t lines_ahead = std::size_t{256} << 10;
constexpr std::size_t reads_ahead = EntityScanner::block_reads;
bool append_line(std::string& out, text_view name, const RawEntry& e) {
  const text_view title = title_of(e);
  if (name.size() + 2 > max_text || title.size() + 1 > max_text ||
      out.size() + name.size() + title.size() + 5 > lines_ahead)
    return false;
  // Sized once and copied into, not four appends.
  const std::size_t at = out.size();
  out.resize(at + name.size() + title.size() + 5);
  char* to = std::copy(name.begin(), name.end(), out.data() + at);
  *to++ = ' ';
  *to++ = '"';
  to = std::copy(title.begin(), title.end(), to);
  *to++ = '"';
  *to++ = '\r';
  *to = '\n';
  return true;
}
// The lines of `entries` from `from` on, as far as they fit; false where
// one did not.
bool append_lines(S& s, std::span<const RawEntry> entries, std::size_t from) {
  for (std::size_t i = from; i < entries.size(); ++i) {
    const RawEntry& e = entries[i];
    if (!append_line(s.lines, text_before(e.name.view(), "\""), e))
      return false;
    ++s.written_to;
  }
  return true;
}
Next write_name(S& s) {
  const std::size_t at = s.taken - 1;
  if (at < s.written_to || !s.settings.lines_whole) {
    s.directory.write_text(map_list, join_into(s.piece, s.name, " \""));
    return Next::follow();
  }
  // The name, then the lines after it, in one room (the writer takes them
  // as they lie).
  std::string& lines = s.lines;
  const std::size_t now = join_into(lines, s.name, " \"").size();
  const text_view title = title_of(s.entry);
  if (title.size() + 1 <= max_text) {
    lines.append(title).append("\"\r\n");
    s.written_to = at + 1;
    if (append_lines(s, s.read.entries, s.next_entry)) {
      for (std::size_t k = 0; k < reads_ahead; ++k) {
        const SearchedRead* next = s.reads->peek(k);
        if (!next || !append_lines(s, next->entries, 0)) break;
      }
      s.read = s.reads->given();  // its entries, wherever they are now
    }
  }
  const text_view all = lines;
  s.directory.write_text_ahead(map_list, all.substr(0, now), all.substr(now));
  return Next::follow();
}
Next echo_name(S& s) {
  s.run.console.print(join_into(s.piece, s.name, " \""));
  return Next::follow();
}
Next cut_title(S& s) {
  s.title = title_of(s.entry);
  return Next::follow();
}
Next write_title(S& s) {
  s.directory.write_text(map_list, join_into(s.piece, s.title, "\""));
  s.directory.write_line_end(map_list);
  return Next::follow();
}
Next echo_title(S& s) {
  s.run.console.print_line(join_into(s.piece, s.title, "\""));
  return Next::follow();
}
Next next_entry(S& s) {
  return entry_ready(s) ? Next::go(loc::C11) : Next::follow();
}
Next chunk_done(S&) { return Next::go(loc::C1); }

Next close_archive(S& s) {
  s.directory.close(archive);
  return Next::follow();
}
Next close_map_list(S& s) {
  s.directory.close(map_list);
  return Next::follow();
}
Next restore_outer_policy(S& s) {
  end_search(s);
  s.run.steps.install(s.outer);
  return Next::follow();
}
Next return_to_walk(S&) { return Next::leave(); }

// In program order: the scan up to S10, the chunk loop, the scan's end.
// An archive's bytes take one road: S5/S9 choose its source (own or
// replayed or cached), C5 reads and searches (ArchiveSource::read, one
// SearchedRead for every way of reading: search_core.h), C10 to C19 walk
// the entries it completed and write them, C2 and C3 end it.
constexpr std::array<Step<S>, 34> program = {{
    {loc::S1, install_scan_policy},
    {loc::S2, open_map_list},
    {loc::S3, list_archives},
    {loc::S4, end_of_archives},
    {loc::S5, open_archive},
    {loc::S6, read_first_archive},
    {loc::S7, next_archive},
    {loc::S8, end_of_archives},
    {loc::S9, open_archive},
    {loc::S10, reopen_map_list},
    {loc::C1, holds_its_number<S>},  // the scanner keeps only its tail
    {loc::C2, test_archive_end},
    {loc::C3, close_all_files},
    {loc::C4, to_next_archive},
    {loc::C5, read_chunk},
    {loc::C6, skip_idle_chunk},
    {loc::C7, holds_its_number<S>},  // nothing to drop: see C1
    {loc::C8, back_to_read},
    {loc::C9, holds_its_number<S>},  // the last read is searched too
    {loc::C10, first_entry},
    {loc::C11, take_entry},
    {loc::C12, holds_its_number<S>},
    {loc::C13, cut_name},
    {loc::C14, write_name},
    {loc::C15, echo_name},
    {loc::C16, cut_title},
    {loc::C17, write_title},
    {loc::C18, echo_title},
    {loc::C19, next_entry},
    {loc::C20, chunk_done},
    {loc::S11, close_archive},
    {loc::S12, close_map_list},
    {loc::S13, restore_outer_policy},
    {loc::S14, return_to_walk},
}};

}  // namespace

ListingRule archive_listing() {
  return {std::string(archive_pattern), archive_attributes};
}

DirectoryScan::DirectoryScan(const RunContext& run, const SearchKeys& keys,
                             ScanSettings settings, ScanAhead* ahead)
    : run_(run), settings_(settings), core_(keys), ahead_(ahead) {}

void DirectoryScan::run() {
  ScanState state(run_, settings_, core_, ahead_, missed_);
  run_.steps.run_program<ScanState>(program, state, loc::S1);
}

}  // namespace mapscan
