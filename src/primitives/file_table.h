// Open files by small number (1 the archive, 2 the map list), newest first:
// their numbers and modes, and the archive's chunk reads. All of writing a
// map list (its position, bytes written ahead, what is left unwritten
// because it is unchanged) is its MapListWriter's.
//
// A map list closed at an archive's end (close_all_holding) while it is
// still the old list, which goes on past its position, is held open uncut
// (`held_`): opened for append again, by the same number and name, it goes
// on at its position, comparing, so that a list of several archives written
// again the same is never cut and written anew. Held, it is not open
// (is_open() is false); close() of its number, close_all() or any other
// open of its number cuts and closes it.
//
// A failure of an open file's operation names the file (Failure::where,
// its bare name; the working directory makes it a path).
//
// Order: open (or open_replayed), then the calls of its mode, then close;
// a number is open at most once at a time.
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
#include "primitives/map_list_writer.h"
#include "primitives/text.h"

namespace mapscan {

enum class FileMode : std::uint8_t { output, append, chunk_reading };

class FileTable {
 public:
  explicit FileTable(Disk& disk) : disk_(disk) {}

  // Map lists opened for output are taken as `ahead` read them where they
  // are still that file (Disk::take_map_list); null: none are.
  void take_map_lists_from(MapListsAhead* ahead) { ahead_ = ahead; }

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
  // another thread, or kept by the cache, from that very file), open for
  // chunk reading without being opened here: its reads are the source's
  // (scan/archive_source.h), and it is only opened, by its name, when it
  // is read here after all (the replay gave out; a failure to open it is
  // then that read's; its reads begin at the file's start). Fails as
  // open() on the number.
  void open_replayed(int number, text_view name);
  // A read made elsewhere of that file failed: it fails as its own read
  // would have, naming the file.
  [[noreturn]] void fail_reading(int number, const ReadOutcome& read);
  // Whole chunks of `chunk` bytes from the position on that lie in a hole
  // of the file (as far as the file system reports holes), so read as zero
  // bytes; 0 while bytes read ahead are still to be handed out.
  std::uint64_t hole_chunks(int number, std::size_t chunk);
  // The position moved on by `count` such chunks without reading them;
  // the end flag clear, as after any whole chunk.
  void skip_chunks(int number, std::uint64_t count, std::size_t chunk);
  // What the open file is now.
  FileIdentity identify(int number);
  // Whether no page of the open file waits to be written back now.
  bool settled(int number);
  // The last chunk read here came short (never, for reads made elsewhere).
  bool at_end(int number);
  // Fails unless the number is open for chunk reading.
  void expect_reading(int number) { find_reading(number); }
  // One unbuffered write; bytes written before a failure stay.
  void write(int number, text_view bytes);
  // `now`, with `later` written ahead in the same write
  // (MapListWriter::write_ahead).
  void write_ahead(int number, text_view now, text_view later);
  // A map list is cut at its position first where it is longer (or held;
  // see above). Not open: a list held for it is cut and closed; else
  // nothing.
  void close(int number);
  // Newest first, a held list last; stops at the first failure.
  void close_all();
  // As close_all, but a map list still the old list past its position is
  // held, not cut (see above); one held before is cut and closed first.
  void close_all_holding();
  bool is_open(int number) const;

 private:
  struct Open {
    int number;
    FileMode mode;
    std::uint64_t position;  // read so far; a map list's is its writer's
    ChunkReader chunks{};
    // Where its data lies from some position on; {0, 0}: not asked yet.
    Extent extent = {0, 0};
    // Replayed, not opened: no file, and the name to open it by.
    std::optional<std::string> replayed{};
    // The file, by its mode.
    std::unique_ptr<ArchiveFile> archive{};
    std::unique_ptr<MapListWriter> list{};
    std::string name{};  // to be known again when held; what failed
  };
  // `op()` on the file `name`: a failure names it (Failure::where).
  template <class Op>
  static decltype(auto) on(const std::string& name, Op op) {
    try {
      return op();
    } catch (Failure& e) {
      name_failure(e, name);
      throw;
    }
  }
  // What open() opens for `f`, named and moded.
  void open_file(Open& f, FileMode mode);
  Open& find(int number);
  Open& find_reading(int number);
  Open& find_writing(int number);
  void check_name(int number, text_view name) const;
  // The archive; a replayed file is opened here first.
  ArchiveFile& archive(Open& f);
  std::size_t next_chunk(Open& f, std::span<char> into, std::size_t ahead);

  void close(int number, bool may_hold);
  // The held list cut and closed.
  void end_held();

  Disk& disk_;
  MapListsAhead* ahead_ = nullptr;
  std::vector<Open> files_;  // newest last
  struct Held {
    int number;
    std::string name;
    std::unique_ptr<MapListWriter> list;
  };
  std::optional<Held> held_;
};

}  // namespace mapscan
