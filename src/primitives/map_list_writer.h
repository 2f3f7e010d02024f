// MapListWriter: the writing of one open map list, over positioned reads,
// writes and cuts of the file (os/map_list.h), the same on every system.
// The rule it keeps: unchanged bytes are not written. A list emptied to be
// written again is mostly written as it was, so while what is written
// equals what the file held, the file is left as it is; the first byte that
// differs cuts it there, and from then on it is written. Read at any moment
// it holds the old list or a beginning of the new one; one written again the
// same is never touched, its time stays.
//
// Fields:
// - position_: the bytes written and counted; the file holds them from the
//   start (output) or from where it ended when opened (append).
// - ahead_, ahead_written_: bytes written ahead and not yet counted, of
//   which the first ahead_written_ reached the file (ahead_written_ <=
//   ahead_); where fewer than all did, the one write failed with
//   ahead_failure_. What reached the file ends at reached().
// - old_: while `same_`, what the file held when opened, whole, still in
//   it; its first reached() bytes are those written. Not same: empty.
// - size_: the file's length as this writer made it, so that no cut is asked
//   of the system that changes nothing (some file systems refuse even that).
//
// Order: constructed (output keeps or empties the file, append goes to its
// end), then write() and write_ahead() in any order, then close() once. A
// writer that holds_old() may instead be held open past the close of its
// file number (FileTable), to go on at its position when the file is opened
// for append again, as if closed and reopened; close() ends it then.
// Threads: the walk's only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "os/map_list.h"

namespace mapscan {

enum class WriteMode : std::uint8_t { output, append };

class MapListWriter {
 public:
  // Takes `file`, just opened. Output: kept while the same when it is at
  // most 1 MB and may be read, else emptied at once. Failing (the emptying),
  // the file is closed and the failure thrown.
  MapListWriter(std::unique_ptr<MapList> file, WriteMode mode);

  // One write of `bytes`; bytes that reached the file before a failure stay
  // and count. The next bytes written ahead are counted instead, as far as
  // they are the same length; see write_ahead.
  void write(std::string_view bytes);
  // `now`, and after it `later` (any number of bytes, several lines), in one
  // write of both: `now` counts as write() would count it; `later` is
  // written ahead. The write() calls that follow, for those same bytes in
  // order, count what of them reached the file without writing it again,
  // and where the one write fell short, the call for the piece it fell
  // short in counts the bytes that did and fails as that write failed. So
  // the file, its position and every failure are those of one write per
  // piece, however the one write ended; only system calls are saved. With
  // nothing `later`, or bytes still written ahead, a write of each.
  void write_ahead(std::string_view now, std::string_view later);
  // Cuts the file to the position where it is longer (bytes of the old list
  // past it, or written ahead and never counted), then closes it. Closed,
  // failed or not: nothing more may be asked of it.
  void close();

  std::uint64_t position() const { return position_; }
  // Still the old list, which goes on past the position: cut at close, it
  // would be written anew by an append that follows. Bytes written ahead
  // and not counted are then given up (they are the old list's).
  bool holds_old();
  // No one else changed the file since it was opened (MapList::unchanged).
  bool unchanged() { return file_->unchanged(); }

 private:
  std::uint64_t reached() const { return position_ + ahead_written_; }
  // `bytes` at reached(): what equals the old list is left in it. Fails as
  // the write, `done` saying how many reached the file.
  void put(std::string_view bytes);
  // The file's length becomes `size`, unless it is that already.
  void cut(std::uint64_t size);

  std::unique_ptr<MapList> file_;
  std::uint64_t position_ = 0;
  std::uint64_t size_ = 0;
  std::size_t ahead_ = 0;
  std::size_t ahead_written_ = 0;
  int ahead_failure_ = 0;
  int ahead_cause_ = 0;  // the system's code for it
  bool same_ = false;
  std::string old_;
  std::string line_;  // write_ahead's one write of pieces apart, its room kept
};

}  // namespace mapscan
