// The file system of a POSIX system behind the Disk door: where the walk is.
//
// The current directory is a PosixDirectory held open, whose levels (the
// names walked below the start, each with the identity of the directory it
// named) are the one record of where the walk is. So its path never needs
// getcwd (it works past PATH_MAX), going up always returns to the
// directory the walk came from, and a directory removed or moved under the
// walk is noticed: going up then climbs from the start directory to the
// deepest level that is still where it was. It never goes above the start,
// and never works outside it: every directory entered, the way up, and
// every file opened are opened by their path from the start, beneath it
// (os/posix/beneath.h), never through "..". The process's current
// directory is never moved.
//
// The start is held for the whole run, so the way up to it is taken
// without a call; a level below it is opened again on the way up, which
// checks its place and its identity in the one call a held descriptor
// would need for that check. Between one subdirectory and the next (climb)
// the parent is not opened at all: the next one is opened by its path
// through the parent's, and its ".." tells whether that is still the
// parent, unchanged since its listing; where it is not (or anything else
// is asked there first) the climb is finished as go_up makes it, from the
// child held until then.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "os/disk.h"
#include "os/posix/posix_directory.h"
#include "os/posix/posix_map_list.h"

namespace mapscan {

class PosixDisk final : public Disk {
 public:
  // Starts in the process's current directory.
  PosixDisk();
  PosixDisk(const PosixDisk&) = delete;
  PosixDisk& operator=(const PosixDisk&) = delete;

  std::string current_directory() override;
  std::string path_of(std::string_view name) override;
  std::size_t depth() const override { return levels().size(); }
  void change_directory(std::string_view name) override;
  std::string left() const override { return left_; }
  DirStamp stamp() override;
  void climb(const DirStamp& listed) override;
  bool enter(std::string_view name) override;
  bool settle() override;
  Directory& here() override {
    settle();
    return *current_;
  }
  std::optional<FileIdentity> examine(std::string_view name) override;
  bool may_read(std::string_view name) override;
  std::unique_ptr<MapList> open_map_list(std::string_view name) override;
  std::unique_ptr<MapList> take_map_list(std::string_view name,
                                         MapListsAhead& ahead) override;
  std::shared_ptr<Directory> share_current_directory() override {
    settle();
    return current_;
  }

 private:
  // Where the walk is: the current directory's levels, less the child a
  // climb left pending.
  std::span<const Level> levels() const;
  // The pending climb made as go_up makes it; whether it came to the
  // parent as listed. A failure leaves it pending.
  bool finish_climb();
  void go_up();
  void climb_from_start(std::size_t depth);
  // The current directory is a new one, `st` (none: not known) its stamp.
  void arrived(const struct stat* st);
  // Makes `dir` the current directory, `st` (none: not known yet) its
  // stamp, `from` the levels it came from.
  void move_to(std::shared_ptr<PosixDirectory> dir, const struct stat* st,
               const std::vector<Level>& from);

  std::string start_path_;
  // Standard output and error, where regular files: never map lists.
  StandardFiles standard_;
  std::shared_ptr<PosixDirectory> start_;
  FileIdentity start_key_;  // the start directory's device and inode
  std::shared_ptr<PosixDirectory> current_;
  // A climb taken on trust: current_ is still the child left, and this the
  // parent's stamp as listed, which stamp() gives until it is checked.
  std::optional<DirStamp> pending_;
  std::string left_;
  // The current directory's stamp as taken on arriving, and the listings it
  // still serves (see stamp()).
  std::optional<DirStamp> fresh_stamp_;
  int fresh_uses_ = 0;
  // The last name examined in the current directory, where its owner is
  // this process's user and may read it (empty: none): may_read() of it
  // needs no call, the owner's bits being all an open asks of the owner.
  std::string owners_readable_;
};

}  // namespace mapscan
