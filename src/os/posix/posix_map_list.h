// A map list of a POSIX system open for writing, and the rule for what may
// be opened so: only a regular file with no other link, never through a
// link, examined before it is opened (O_PATH where the system has it) and
// again once open where it was not opened as that very inode; created
// (exclusively) where missing.
//
// A map list emptied to be written again is mostly written as it was. While
// it is `same_`, the file is left as it is: `old_` holds its bytes, of
// which the first `offset_` were written again unchanged, and the
// descriptor stays at the start. The first byte that differs cuts the file
// there, and it is written from then on; a list written again whole is cut
// at its close. So whenever it is read meanwhile it holds what it held, or
// a beginning of the new lines; and ext4, which writes out at close a file
// emptied and written anew, has nothing to write. `size_` is the file's
// length as this program made it, so that a cut that changes nothing is
// never asked of the system (some file systems refuse even that).
//
// Threads: the walk's only.
#pragma once

#include <cstdint>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "os/map_list.h"
#include "os/posix/beneath.h"

namespace mapscan {

struct OpenedMapList {
  std::unique_ptr<MapList> file;
  bool created = false;  // so the directory changed
};

// The map list `name` of the directory `levels` below the start, opened in
// `mode`. Fails (throws Failure) with err::access_refused for what may not
// be written.
OpenedMapList open_map_list(const Beneath& beneath,
                            std::span<const Level> levels,
                            std::string_view name, WriteMode mode);

class PosixMapList final : public MapList {
 public:
  // Takes `fd`, just opened for writing (`st`: what it is): emptied for
  // output (or kept while the same), positioned at its end for append.
  // Failing, closes `fd`.
  PosixMapList(int fd, const struct stat& st, WriteMode mode);
  ~PosixMapList() override;
  PosixMapList(const PosixMapList&) = delete;
  PosixMapList& operator=(const PosixMapList&) = delete;

  std::uint64_t start() const override { return start_; }
  void write(std::string_view bytes) override;
  void cut(std::uint64_t position) override;
  void close() override;

 private:
  // Writes what of `bytes` is the same as before by leaving it; false once
  // a byte differs (the file is then cut there, and `done` says how many
  // were the same).
  bool write_same(std::string_view bytes, std::size_t& done);

  int fd_;  // -1 once closed
  std::uint64_t start_ = 0, offset_ = 0, size_ = 0;
  bool same_ = false;
  std::string old_;
};

}  // namespace mapscan
