// Disk: the walk's door to the file system. It has the directory the walk
// is in (here(): its listing, the archives read there), keeps the walk's
// position (the levels from the start, which it alone holds) and opens the
// map lists. The walk and the scan reach it only through WorkingDirectory;
// tests put a double in its place (os/disk_wrapper.h) to fail any
// operation with any error number. Every operation returns its result or
// throws Failure with an already-mapped error number.
//
// Order: change_directory, climb and enter move here() and depth(); left()
// says what the last climb left; after climb(), settle() before anything
// but enter() or climb(). Threads: the walk's only; what it shares for other
// threads is its current Directory (share_current_directory).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "os/directory.h"
#include "os/map_list.h"

namespace mapscan {

class Disk {
 public:
  virtual ~Disk() = default;

  // Where the walk is.

  // The path of the current directory in the platform's own form.
  virtual std::string current_directory() = 0;
  // The path of a name of the current directory, in the same form (for
  // what the file system says of it; the walk itself moves by names).
  virtual std::string path_of(std::string_view name) = 0;
  // Levels below the start directory: 0 at the start.
  virtual std::size_t depth() const = 0;
  // One name of the current directory, or "..". Never follows a link.
  // Fails with err::path_not_found when there is no such directory. Going
  // up may climb more than one level, when the directory left was moved or
  // removed: depth() says where it came to, left() what it left.
  virtual void change_directory(std::string_view name) = 0;
  // The names the last climb left below where it came to, joined by the
  // platform's separator: the directory just left, when it climbed one
  // level.
  virtual std::string left() const = 0;
  virtual DirStamp stamp() = 0;

  // The climb the walk makes between one subdirectory and the next, with
  // the stamp `listed` of the parent's listing it will go on with. It goes
  // up as change_directory("..") does, but a disk may take the parent to be
  // still where, and what (`listed`), it was, and check that only when the
  // walk next needs it: entering a subdirectory (enter) or anything else
  // (settle first). So a parent only passed through is never opened.
  virtual void climb(const DirStamp& /*listed*/) { change_directory(".."); }
  // change_directory(name), but false where it found the climb before it
  // wrong (the parent moved, replaced or changed since its listing): then
  // it finished that climb as change_directory("..") would have and went
  // no further; depth() and left() say where it came to.
  virtual bool enter(std::string_view name) {
    change_directory(name);
    return true;
  }
  // After a climb, before anything but enter() or climb(): whether the
  // parent is still where, and what, it was listed; false as for enter().
  virtual bool settle() { return true; }

  // In the current directory.

  virtual Directory& here() = 0;
  // What a name of the current directory is, examined without opening it,
  // when it is a regular file there (not a link); none when it is not, or
  // when the disk cannot tell without opening it.
  virtual std::optional<FileIdentity> examine(std::string_view name) = 0;
  // Whether that name's file may be opened for reading by this process as
  // its permissions stand (the effective user and groups), without opening
  // it; false where that cannot be told so.
  virtual bool may_read(std::string_view name) = 0;
  // A regular file for writing (and reading, where it may be), created when
  // missing, left as it is otherwise; never through a link.
  virtual std::unique_ptr<MapList> open_map_list(std::string_view name) = 0;
  // That map list of the current directory as `ahead` read it, where a
  // look at its name (one call) finds it still the very file read,
  // unchanged since: opened only once it is written or cut
  // (os/map_list_read_ahead.h). None otherwise, and where the disk reads
  // none ahead: then it is opened.
  virtual std::unique_ptr<MapList> take_map_list(std::string_view /*name*/,
                                                 MapListsAhead& /*ahead*/) {
    return nullptr;
  }
  // The current directory for other threads, a Directory that stays where
  // it is when the walk moves on; none where the disk cannot give one (then
  // nothing is read ahead).
  virtual std::shared_ptr<Directory> share_current_directory() = 0;
};

}  // namespace mapscan
