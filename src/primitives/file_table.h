// Open files by small number (1 the archive, 2 the map list), newest first.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "os/disk.h"
#include "os/failure.h"
#include "primitives/chunk_reader.h"
#include "primitives/text.h"

namespace mapscan {

enum class FileMode : std::uint8_t { output, append, chunk_reading };

class FileTable {
 public:
  explicit FileTable(Disk& disk) : disk_(disk) {}

  // Names that are empty or hold "*" or "?" fail with err::bad_file_name; a
  // number already open with 55. A failed open leaves nothing open.
  void open(int number, text_view name, FileMode mode);
  // One read of into.size() bytes; the end flag is set when fewer arrive.
  // When the system fails after some bytes arrived, those are returned
  // (the end flag clear) and the failure comes at the next read.
  // `ahead` more bytes after `into` may be read from the system at once;
  // the reads that follow must each go where the one before ended, and take
  // their bytes from there, in place, until they are used up.
  std::size_t read_chunk(int number, std::span<char> into,
                         std::size_t ahead = 0);
  // A file whose reads were made and searched elsewhere (ahead of time, by
  // another thread, from that very file), open for chunk reading without
  // being opened here: it is replayed, and only opened, by its name, when
  // it is read here after all (its replay gave out; a failure to open it is
  // then that read's). Fails as open() on the number.
  void open_replayed(int number, text_view name);
  // A chunk read elsewhere: `fetch()` gives what that read gave, once the
  // file is known to be open for chunk reading; the position and the end
  // flag then move as read_chunk would move them, and a read that failed
  // there fails here. False, and nothing moved, when `fetch()` has no read:
  // the rest is to be read here.
  template <class Fetch>
  bool replay_chunk(int number, Fetch fetch) {
    Open& f = find_reading(number);
    std::optional<ChunkResult> r = fetch();
    if (!r) return false;
    f.chunks.replayed(false);
    if (r->failure) fail(r->failure);
    f.position += r->got;
    f.chunks.replayed(r->end);
    return true;
  }
  // One of the chunks already replayed, read again from the file itself to
  // take the search over where the replay stopped: as read_chunk, but the
  // position stays (it is already past these chunks).
  std::size_t reread_chunk(int number, std::span<char> into,
                           std::size_t ahead = 0);
  // Whole chunks of `chunk` bytes from the position on that lie in a hole
  // of the file (as far as the file system reports holes), so read as zero
  // bytes; 0 while bytes read ahead are still to be handed out.
  std::uint64_t hole_chunks(int number, std::size_t chunk);
  // The position moved on by `count` such chunks without reading them;
  // the end flag clear, as after any whole chunk.
  void skip_chunks(int number, std::uint64_t count, std::size_t chunk);
  // What the open file is now.
  FileIdentity identify(int number);
  bool at_end(int number);
  // One unbuffered write; bytes written before a failure stay.
  void write(int number, text_view bytes);
  // `now`, and after it `later`, in one write of both: `now` counts as
  // written as write() would count it; `later` is written ahead. The
  // write() calls that follow, for those same bytes in order, count what
  // of them reached the file without writing it again, and where the one
  // write fell short, the call for the piece it fell short in counts the
  // bytes that did and fails as that write failed. So the file, its
  // position and every failure are those of one write per piece, however
  // the one write ended, and only a system call is saved. Bytes written
  // ahead that no write() counted are cut at close. With nothing `later`, a
  // write of `now` alone.
  void write_ahead(int number, text_view now, text_view later);
  // Cut at its position first: a file open for output, and any file holding
  // bytes written ahead. Not open: nothing.
  void close(int number);
  // Newest first; stops at the first failure.
  void close_all();
  bool is_open(int number) const;

 private:
  struct Open {
    int number;
    FileMode mode;
    std::uint64_t position;
    ChunkReader chunks{};
    // Where its data lies from some position on; {0, 0}: not asked yet.
    Extent extent = {0, 0};
    // Written ahead and not yet counted: so many bytes, of which the first
    // ahead_written reached the file, which stands at position plus that.
    // Where fewer than all did, the one write failed with ahead_failure.
    std::size_t ahead = 0;
    std::size_t ahead_written = 0;
    int ahead_failure = 0;
    // Replayed, not opened: no file, and the name to open it by.
    std::optional<std::string> replayed{};
    // The file, by its mode.
    std::unique_ptr<ArchiveFile> archive{};
    std::unique_ptr<MapList> list{};
  };
  Open& find(int number);
  Open& find_reading(int number);
  Open& find_writing(int number);
  void check_name(int number, text_view name) const;
  // The archive; a replayed file is opened here first.
  ArchiveFile& archive(Open& f);
  std::size_t next_chunk(Open& f, std::span<char> into, std::size_t ahead);

  Disk& disk_;
  std::vector<Open> files_;  // newest last
  std::string line_;         // write_ahead's one write, its room kept
};

}  // namespace mapscan
