/*
 * Writes and checks the index at the end of a cache file, and packs the identity stored with each
 * record. The file holds the records, then the key, the index entries sorted by hash, and a
 * trailer of fixed size. Reading starts from the trailer, which gives the place of the rest, and
 * checks each part before relying on it. Contents that do not fit yield no index, whereas a short
 * read is raised as a failure.
 */
#include "cache/cache_file_format.h"

#include <algorithm>

#include "cache/archive_record.h"
#include "os/failure.h"
#include "primitives/checksum.h"
#include "primitives/fixed_fields.h"

namespace mapscan {

namespace {

constexpr std::uint32_t format = 2;
constexpr std::string_view magic = "mapscan\x1a";
constexpr std::size_t trailer_size = CacheFileFormat::trailer_size;
constexpr std::size_t entry_size = CacheFileFormat::entry_size;
constexpr std::size_t prefix_size = CacheFileFormat::prefix_size;

}  // namespace

// Folded to 32 bits, so different archives can share a hash; the index therefore allows equal
// hashes, and the record prefix holds the identity in full. Changing the mixing or the field order
// would orphan the hashes already stored.
std::uint32_t identity_hash(const FileIdentity& id) {
  std::uint64_t h = 0x9E3779B97F4A7C15ULL;
  for (std::uint64_t v : {id.device, id.inode, id.size,
                          static_cast<std::uint64_t>(id.modified_ns),
                          static_cast<std::uint64_t>(id.changed_ns)}) {
    h ^= v + 0x9E3779B97F4A7C15ULL + (h << 6) + (h >> 2);
    h *= 0xBF58476D1CE4E5B9ULL;
    h ^= h >> 31;
  }
  return static_cast<std::uint32_t>(h ^ (h >> 32));
}

std::string record_prefix(const FileIdentity& id, std::uint64_t volume) {
  std::string out;
  out.reserve(prefix_size);
  put(out, id.device, 8);
  put(out, id.inode, 8);
  put(out, id.size, 8);
  put(out, static_cast<std::uint64_t>(id.modified_ns), 8);
  put(out, static_cast<std::uint64_t>(id.changed_ns), 8);
  put(out, volume, 8);
  return out;
}

// Reads the first 40 bytes of what record_prefix wrote, so the offsets must change together; the
// volume at 40 is left out. Times before the epoch survive the trip through unsigned: -1 is stored
// as all ones and comes back as -1.
FileIdentity prefix_identity(std::string_view p) {
  return {get(p, 0, 8), get(p, 8, 8), get(p, 16, 8),
          static_cast<std::int64_t>(get(p, 24, 8)),
          static_cast<std::int64_t>(get(p, 32, 8))};
}

void read_exactly(CacheReadFile& f, std::uint64_t offset, std::string& into) {
  if (f.read_at(offset, into) != into.size()) fail(err::device_io);
}

std::optional<std::vector<CacheIndexEntry>> read_cache_index(
    CacheReadFile& f, std::string_view key, std::uint64_t most_bytes,
    std::size_t most_archives) {
  const std::uint64_t size = f.size();
  if (size < trailer_size || size > most_bytes) return std::nullopt;
  std::string t(trailer_size, '\0');
  read_exactly(f, size - trailer_size, t);
  const std::string_view tv(t);
  // The trailer's checksum covers its first 44 bytes, and the padding from 48 on must be zero.
  if (tv.substr(0, magic.size()) != magic || get(tv, 8, 4) != format ||
      get(tv, 44, 4) != crc32(tv.substr(0, 44)) ||
      tv.substr(48).find_first_not_of('\0') != std::string_view::npos)
    return std::nullopt;
  const std::uint64_t key_size = get(tv, 12, 4), count = get(tv, 16, 4),
                      key_at = get(tv, 24, 8);
  // The parts must fill the file exactly: with key_at 1000, a key of 30 bytes and 2 entries of 20,
  // the trailer has to start at 1070. Bounding count and key_at first keeps the sum from
  // overflowing and limits what is reserved below.
  if (get(tv, 32, 8) != size || key_size != key.size() ||
      count > most_archives || key_at > size ||
      key_at + key_size + count * entry_size + trailer_size != size)
    return std::nullopt;
  std::string k(key_size, '\0');
  read_exactly(f, key_at, k);
  if (k != key) return std::nullopt;
  std::uint32_t crc = crc32(k);
  std::vector<CacheIndexEntry> index;
  index.reserve(count);
  // In pieces, so that the index is held once.
  std::string piece;
  const std::uint64_t index_at = key_at + key_size;
  for (std::uint64_t done = 0; done < count;) {
    const std::uint64_t n = std::min<std::uint64_t>(count - done, 1024);
    piece.resize(n * entry_size);
    read_exactly(f, index_at + done * entry_size, piece);
    crc = crc32(piece, crc);
    for (std::uint64_t k2 = 0; k2 < n; ++k2) {
      const std::string_view e =
          std::string_view(piece).substr(k2 * entry_size);
      CacheIndexEntry x{static_cast<std::uint32_t>(get(e, 0, 4)),
                        static_cast<std::uint32_t>(get(e, 4, 4)),
                        static_cast<std::uint32_t>(get(e, 8, 4)),
                        static_cast<std::uint32_t>(get(e, 12, 4)),
                        static_cast<std::uint32_t>(get(e, 16, 4))};
      // Added in 64 bits, since two 32-bit values could wrap round and seem to fit. A record must
      // lie wholly before the key and be long enough for its prefix.
      if (std::uint64_t{x.offset} + x.length > key_at ||
          x.length < prefix_size ||
          x.length > ArchiveRecord::most_bytes + prefix_size ||
          (!index.empty() && x.hash < index.back().hash))
        return std::nullopt;
      index.push_back(x);
    }
    done += n;
  }
  // The checksum runs over key and entries together, so it can only be compared once the last
  // piece is read; until then the index is not handed out.
  if (crc != get(tv, 40, 4)) return std::nullopt;
  return index;
}

void write_cache_index(CacheWriteFile& out, std::string_view key,
                       std::vector<CacheIndexEntry> index) {
  // Readers refuse an index whose hashes descend. Entries with equal hashes keep the order the
  // caller gave.
  std::stable_sort(index.begin(), index.end(),
                   [](const CacheIndexEntry& a, const CacheIndexEntry& b) {
                     return a.hash < b.hash;
                   });
  const std::uint64_t key_at = out.written();
  std::uint32_t crc = crc32(key);
  out.write(key);
  std::string piece;
  for (std::size_t k = 0; k < index.size(); ++k) {
    const CacheIndexEntry& e = index[k];
    put(piece, e.hash, 4);
    put(piece, e.offset, 4);
    put(piece, e.length, 4);
    put(piece, e.crc, 4);
    put(piece, e.seen_day, 4);
    // At 20 bytes an entry, a piece goes out after 3277 entries (65540 bytes) or at the last one.
    // The reader's pieces differ in size, which does not matter to a running checksum.
    if (piece.size() >= (std::size_t{64} << 10) || k + 1 == index.size()) {
      crc = crc32(piece, crc);
      out.write(piece);
      piece.clear();
    }
  }
  std::string t(magic);
  put(t, format, 4);
  put(t, key.size(), 4);
  put(t, index.size(), 4);
  put(t, 0, 4);
  put(t, key_at, 8);
  // The size counts the trailer still to be written, so a file cut short or added to no longer
  // matches it.
  put(t, out.written() + trailer_size, 8);
  put(t, crc, 4);
  put(t, crc32(t), 4);
  t.resize(trailer_size, '\0');
  out.write(t);
}

}  // namespace mapscan
