// A name below the start examined without being opened, then opened as the
// very inode examined: what is checked is what is read or written, so a
// FIFO, a device, a link or another file put in its place between the two
// is never opened as it. Where the system has O_PATH the name is held by an
// O_PATH descriptor and opened anew through it; elsewhere (or without
// /proc) it is stat'ed in its directory and opened by name again, checked
// to be the inode examined.
//
// Order: examine, then follow (where it is a link to be followed), then
// open, as often as the caller tries modes. Threads: one at a time.
#pragma once

#include <sys/stat.h>

#include <span>
#include <string>
#include <string_view>

#include "os/failure.h"
#include "os/posix/beneath.h"
#include "os/posix/unique_fd.h"

namespace mapscan {

class ExaminedFile {
 public:
  // `replaced`: the refusal when another file is found in its place.
  ExaminedFile(const Beneath& beneath, std::span<const Level> levels,
               std::string_view name, Refusal replaced)
      : beneath_(beneath), levels_(levels), name_(name), replaced_(replaced) {}

  // The name itself, a link or not. False with errno set where there is
  // nothing to examine (ENOENT: no such name); fails (throws Failure) where
  // the system cannot say.
  bool examine();
  // A link examined becomes the file it points to, resolved in the link's
  // directory (beneath or not: the caller's owner rule decides).
  void follow();
  // What was examined (once opened by name: what was opened).
  const struct stat& stat() const { return st_; }

  // A descriptor of the inode examined, opened with `flags`; -1 with errno
  // set where the system refuses. Fails (refuses) where another file is
  // found in its place.
  int open(int flags);
  // Whether the last open was through the O_PATH descriptor, so that
  // stat() says what was examined, not what was opened.
  bool reopened() const { return reopened_; }

 private:
  int checked(int fd);

  const Beneath& beneath_;
  const std::span<const Level> levels_;
  const std::string name_;
  const Refusal replaced_;
  UniqueFd found_;      // O_PATH: the name, or the link's target once followed
  UniqueFd dir_;        // its directory, where opened or followed by name
  std::string target_;  // the link's target once followed (O_PATH)
  bool followed_ = false;
  bool reopened_ = false;
  struct stat st_ {};
};

}  // namespace mapscan
