// WrittenFiles: the files the POSIX disk has open for writing, and what it
// knows of each: where this program writes next and how long the file is,
// so that a cut that changes nothing is never asked of the system (some
// file systems refuse even that).
//
// A map list emptied to be written again is mostly written as it was. While
// it is `same`, the file is left as it is: `old` holds its bytes, of which
// the first `offset` were written again unchanged, and the descriptor stays
// at the start. The first byte that differs cuts the file there, and it is
// written from then on; a list written again whole is cut at its close.
// So whenever it is read meanwhile it holds what it held, or a beginning of
// the new lines; and ext4, which writes out at close a file emptied and
// written anew, has nothing to write. One thread: the disk's.
#pragma once

#include <sys/stat.h>

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "os/disk.h"

namespace mapscan {

class WrittenFiles {
 public:
  // Takes the file `fd`, just opened for writing in `mode` (`st`: what it
  // is): emptied for output (or kept while the same), positioned at its end
  // for append. Returns where writing starts; failing, closes `fd`.
  std::uint64_t open(int fd, const struct stat& st, WriteMode mode);
  void write(int fd, std::string_view bytes);
  void cut(int fd, std::uint64_t position);
  // The file is closed: nothing more is known of it.
  void forget(int fd);

 private:
  struct Written {
    int fd;
    std::uint64_t offset, size;
    bool same = false;
    std::string old;
  };
  // Writes what of `bytes` is the same as before by leaving it; false once
  // a byte differs (the file is then cut there, and `done` says how many
  // were the same).
  static bool write_same(Written& w, std::string_view bytes, std::size_t& done);
  Written* find(int fd);

  std::vector<Written> files_;
};

}  // namespace mapscan
