#include "cache/archive_record.h"

#include <cstring>

#include "cache/fixed_fields.h"

namespace mapscan {

namespace {

constexpr std::size_t read_bytes = 8 + 4 + 4 + 1;
constexpr std::uint8_t end_flag = 1, work_flag = 2;

// The value at the front of `in`: its length, then its bytes.
bool value(FieldReader& in, RawValue& v) {
  std::uint8_t n = 0;
  std::string_view bytes;
  if (!in.get(n) || n > v.bytes.size() || !in.take(n, bytes)) return false;
  v.size = n;
  std::memcpy(v.bytes.data(), bytes.data(), n);
  return true;
}

void put_value(std::string& out, const RawValue& v) {
  put(out, v.size);
  out.append(v.view());
}

// The entry at the front of `in` (checked when the record was read).
RawEntry entry_at(FieldReader& in) {
  RawEntry e;
  value(in, e.name);
  value(in, e.title);
  return e;
}

}  // namespace

void ArchiveRecord::add(const SearchedRead& read) {
  const std::span<const RawEntry> entries = read.entries;
  ReadRun r = ReadRun::of(read);
  // A record keeps what a whole search gives: no failure.
  r.outcome = {read.outcome.got, read.outcome.end};
  ReadRun::append(reads_, r);
  for (const RawEntry& e : entries) {
    put_value(entry_bytes_, e.name);
    put_value(entry_bytes_, e.title);
  }
  entry_count_ += static_cast<std::uint32_t>(entries.size());
}

bool ArchiveRecord::whole(std::uint64_t size) const {
  std::uint64_t covered = 0;
  for (const ReadRun& r : reads_) covered += r.outcome.got * r.times;
  return !reads_.empty() && reads_.back().outcome.end && covered == size;
}

std::size_t ArchiveRecord::encoded_size() const {
  return 8 + reads_.size() * read_bytes + entry_bytes_.size();
}

std::string ArchiveRecord::encode() const {
  std::string out;
  out.reserve(encoded_size());
  put(out, static_cast<std::uint32_t>(reads_.size()));
  put(out, entry_count_);
  for (const ReadRun& r : reads_) {
    put(out, r.outcome.got, 8);
    put(out, r.times);
    put(out, r.entries);
    put(out, static_cast<std::uint8_t>((r.outcome.end ? end_flag : 0) |
                                       (r.has_work ? work_flag : 0)));
  }
  out.append(entry_bytes_);
  return out;
}

std::optional<ArchiveRecord> ArchiveRecord::decode(std::string_view bytes,
                                                   std::uint64_t size) {
  if (bytes.size() > most_bytes) return std::nullopt;
  FieldReader in{bytes};
  std::uint32_t reads = 0, entries = 0;
  if (!in.get(reads) || !in.get(entries)) return std::nullopt;
  // Counts are checked against the bytes there before anything is sized
  // by them.
  if (reads == 0 || reads > in.rest.size() / read_bytes) return std::nullopt;
  if (entries > (in.rest.size() - reads * read_bytes) / 2) return std::nullopt;
  ArchiveRecord r;
  r.reads_.reserve(reads);
  constexpr std::uint64_t chunk = EntityScanner::read_size;
  std::uint64_t covered = 0, entries_seen = 0;
  for (std::uint32_t k = 0; k < reads; ++k) {
    ReadRun x;
    std::uint64_t got = 0;
    std::uint8_t flags = 0;
    if (!in.get(got) || !in.get(x.times) || !in.get(x.entries) ||
        !in.get(flags))
      return std::nullopt;
    if (flags > (end_flag | work_flag) || x.times == 0) return std::nullopt;
    const bool end = flags & end_flag;
    x.has_work = flags & work_flag;
    const bool last = k + 1 == reads;
    // Every read but the last whole chunks (a read, or chunks in a hole
    // passed over); the last one short, and ending the archive.
    if (last ? (!end || x.times != 1 || got >= chunk)
             : (end || got == 0 || got % chunk != 0))
      return std::nullopt;
    if (x.entries > 0 && (x.times != 1 || !x.has_work)) return std::nullopt;
    if (got > size || x.times > size / (got ? got : 1) + 1 ||
        got * x.times > size - covered)
      return std::nullopt;
    covered += got * x.times;
    entries_seen += x.entries;
    x.outcome = {static_cast<std::size_t>(got), end};
    r.reads_.push_back(x);
  }
  if (covered != size || entries_seen != entries) return std::nullopt;
  const std::string_view entry_bytes = in.rest;
  for (std::uint32_t k = 0; k < entries; ++k) {
    RawEntry e;
    if (!value(in, e.name) || !value(in, e.title)) return std::nullopt;
  }
  if (!in.rest.empty()) return std::nullopt;
  r.entry_bytes_ = entry_bytes;
  r.entry_count_ = entries;
  return r;
}

const SearchedRead* RecordReplay::next_read() {
  const std::vector<ReadRun>& reads = record_.reads();
  if (read_ >= reads.size()) return nullptr;
  const ReadRun& r = reads[read_];
  entries_.clear();
  if (taken_ == 0 && r.entries > 0) {
    FieldReader in{record_.entry_bytes().substr(entry_at_)};
    for (std::uint32_t k = 0; k < r.entries; ++k)
      entries_.push_back(entry_at(in));
    entry_at_ = record_.entry_bytes().size() - in.rest.size();
  }
  current_ = r.read(entries_);
  if (++taken_ == r.times) {
    ++read_;
    taken_ = 0;
  }
  return &current_;
}

}  // namespace mapscan
