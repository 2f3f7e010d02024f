/*
 * Keeps a search's reads as runs beside one string of length-prefixed names and titles, and turns
 * both into stored bytes and back. add() codes a read's entries at the end of the string, then
 * lengthens the last run or begins a new one. TapeCursor::next walks runs and string in step, so
 * both must keep the same order. drop_replayed() cuts the passed front off both and moves the
 * cursor to match.
 */
#include "search/read_tape.h"

#include <algorithm>
#include <cstring>

#include "primitives/fixed_fields.h"

namespace mapscan {

namespace {

// The bytes, times, entries and flags of one run as encode() writes them; decode() divides by this
// to bound the run count.
constexpr std::size_t run_bytes = 8 + 4 + 4 + 1;
constexpr std::uint8_t end_flag = 1, work_flag = 2;

// The value at the front of `in`: its length, then its bytes.
bool value(FieldReader& in, RawValue& v) {
  // A length over 40 is refused before anything is copied. Only the first n bytes of v are
  // written, so v must come in fresh for the rest to be zeros.
  std::uint8_t n = 0;
  std::string_view bytes;
  if (!in.get(n) || n > v.bytes.size() || !in.take(n, bytes)) return false;
  v.size = n;
  std::memcpy(v.bytes.data(), bytes.data(), n);
  return true;
}

// Room for `more`, so that appending them cannot throw; grown by half
// again at least, so that many small appends cost little.
template <class Held>
void room_for(Held& held, std::size_t more) {
  // With size and capacity both 100, one more reserves max(101, 166) = 166.
  if (held.capacity() - held.size() < more)
    held.reserve(std::max(held.size() + more, held.size() * 3 / 2 + 16));
}

}  // namespace

std::size_t ReadTape::bytes_of(const SearchedRead& read) {
  std::size_t coded = 0;
  for (const RawEntry& e : read.entries)
    coded += 2 + e.name.size + e.title.size;
  return sizeof(ReadRun) + coded;
}

void ReadTape::add(const SearchedRead& read) {
  // Room for the run comes before the string grows, so a failed allocation at either step leaves
  // runs, entries and count in agreement.
  room_for(runs_, 1);
  const std::size_t coded = bytes_of(read) - sizeof(ReadRun);
  // One resize, then nothing that throws.
  std::size_t at = entry_bytes_.size();
  room_for(entry_bytes_, coded);
  entry_bytes_.resize(at + coded);
  for (const RawEntry& e : read.entries)
    for (const RawValue* v : {&e.name, &e.title}) {
      entry_bytes_[at++] = static_cast<char>(v->size);
      std::memcpy(entry_bytes_.data() + at, v->bytes.data(), v->size);
      at += v->size;
    }
  ReadRun::append(runs_, ReadRun::of(read));
  entry_count_ += static_cast<std::uint32_t>(read.entries.size());
}

void ReadTape::add(const ReadTape& from) {
  // Room first: all of it is added, or (std::bad_alloc) none.
  room_for(runs_, from.runs_.size());
  room_for(entry_bytes_, from.entry_bytes_.size());
  entry_bytes_.append(from.entry_bytes_);
  // Going through append() lets the first run added merge with the last one here, as it would had
  // the reads come singly.
  for (const ReadRun& r : from.runs_) ReadRun::append(runs_, r);
  entry_count_ += from.entry_count_;
}

void ReadTape::clear() {
  runs_.clear();
  entry_bytes_.clear();
  entry_count_ = 0;
}

bool ReadTape::passed_all(const TapeCursor& cursor) const {
  return cursor.run_ >= runs_.size();
}

// A run given only in part counts in full, since it cannot be dropped yet.
std::size_t ReadTape::bytes_after(const TapeCursor& cursor) const {
  return (runs_.size() - cursor.run_) * sizeof(ReadRun) + entry_bytes_.size() -
         cursor.entry_at_;
}

void ReadTape::drop_replayed(TapeCursor& cursor) {
  if (cursor.run_ == runs_.size()) {
    clear();
  } else {
    const std::size_t passed = cursor.run_ * sizeof(ReadRun) + cursor.entry_at_;
    // With 300 bytes passed and 500 left nothing moves; at 400 and 400 the front is cut.
    if (passed == 0 || passed < bytes_after(cursor)) return;
    runs_.erase(runs_.begin(),
                runs_.begin() + static_cast<std::ptrdiff_t>(cursor.run_));
    entry_bytes_.erase(0, cursor.entry_at_);
    std::uint32_t given = 0;
    for (const ReadRun& r : runs_) given += r.entries;
    entry_count_ = given;
  }
  // taken_ stays as it is: a run given in part is now run 0, and the cursor goes on inside it.
  cursor.run_ = 0;
  cursor.entry_at_ = 0;
}

std::size_t ReadTape::encoded_size() const {
  return 8 + runs_.size() * run_bytes + entry_bytes_.size();
}

std::string ReadTape::encode() const {
  std::string out;
  out.reserve(encoded_size());
  put(out, static_cast<std::uint32_t>(runs_.size()));
  put(out, entry_count_);
  for (const ReadRun& r : runs_) {
    put(out, r.outcome.got, 8);
    put(out, r.times);
    put(out, r.entries);
    put(out, static_cast<std::uint8_t>((r.outcome.end ? end_flag : 0) |
                                       (r.has_work ? work_flag : 0)));
  }
  out.append(entry_bytes_);
  return out;
}

std::optional<ReadTape> ReadTape::decode(std::string_view bytes) {
  FieldReader in{bytes};
  std::uint32_t runs = 0, entries = 0;
  if (!in.get(runs) || !in.get(entries)) return std::nullopt;
  // Counts are checked against the bytes there before anything is sized
  // by them.
  if (runs > in.rest.size() / run_bytes) return std::nullopt;
  // Each entry needs at least its two length bytes. The subtraction cannot wrap, as the check
  // above bounds runs.
  if (entries > (in.rest.size() - runs * run_bytes) / 2) return std::nullopt;
  ReadTape t;
  t.runs_.reserve(runs);
  // 64 bits wide, so that two runs claiming 2^31 entries each cannot wrap round to a matching 0.
  std::uint64_t entries_seen = 0;
  for (std::uint32_t k = 0; k < runs; ++k) {
    ReadRun x;
    std::uint64_t got = 0;
    std::uint8_t flags = 0;
    if (!in.get(got) || !in.get(x.times) || !in.get(x.entries) ||
        !in.get(flags))
      return std::nullopt;
    if (flags > (end_flag | work_flag) || x.times == 0) return std::nullopt;
    // next() decodes entries only at the first read of a run, so a run that has them must be a
    // single read.
    if (x.entries > 0 && (x.times != 1 || !(flags & work_flag)))
      return std::nullopt;
    x.has_work = (flags & work_flag) != 0;
    x.outcome = {static_cast<std::size_t>(got), (flags & end_flag) != 0};
    entries_seen += x.entries;
    t.runs_.push_back(x);
  }
  if (entries_seen != entries) return std::nullopt;
  const std::string_view entry_bytes = in.rest;
  // Walks the entries only to check their lengths; the values are dropped, and the tape keeps the
  // coded bytes noted before the walk.
  for (std::uint32_t k = 0; k < entries; ++k) {
    RawEntry e;
    if (!value(in, e.name) || !value(in, e.title)) return std::nullopt;
  }
  if (!in.rest.empty()) return std::nullopt;
  t.entry_bytes_ = entry_bytes;
  t.entry_count_ = entries;
  return t;
}

const SearchedRead* TapeCursor::next(const ReadTape& tape) {
  const std::vector<ReadRun>& runs = tape.runs_;
  if (run_ >= runs.size()) return nullptr;
  const ReadRun& r = runs[run_];
  // Only a read that comes once has entries: entries_ holds at most a
  // read's worth, and keeps its room from read to read.
  entries_.clear();
  if (taken_ == 0 && r.entries > 0) {
    FieldReader in{std::string_view(tape.entry_bytes_).substr(entry_at_)};
    for (std::uint32_t k = 0; k < r.entries; ++k) {
      RawEntry& e = entries_.emplace_back();
      value(in, e.name);
      value(in, e.title);
    }
    // What is left unread gives the new offset: of 20 coded bytes with 6 left, the next entry
    // begins at 14.
    entry_at_ = tape.entry_bytes_.size() - in.rest.size();
  }
  current_ = r.read(entries_);
  if (++taken_ == r.times) {
    ++run_;
    taken_ = 0;
  }
  ++given_;
  return &current_;
}

}  // namespace mapscan
