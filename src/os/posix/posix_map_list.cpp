#include "os/posix/posix_map_list.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <new>
#include <string>
#include <utility>

#include "os/failure.h"
#include "os/posix/error_numbers.h"
#include "os/posix/examined_file.h"
#include "os/posix/file_stat.h"
#include "os/posix/positioned_io.h"
#include "os/posix/unique_fd.h"
#include "os/user_file.h"

namespace mapscan {

namespace {

// The rule of files written for the user (os/user_file.h), in the tree.
void check_ours(const struct stat& s, const StandardFiles& standard) {
  auto is = [&](const std::optional<FileKey>& key) {
    return key && identity_of(s).same_inode({key->device, key->inode});
  };
  FoundFile found = found_file(s);
  found.output = is(standard.output);
  found.errors = is(standard.errors);
  const Refusal why = refusal_of(found, UserFilePlace::tree);
  if (why != Refusal::none) refuse(why);
}

// Readable too where it may be, so that a map list written again the same
// need not be written at all.
constexpr int for_writing = O_RDWR | O_NONBLOCK | O_NOCTTY;

}  // namespace

bool may_be_map_list(const struct stat& s, const StandardFiles& standard) {
  try {
    check_ours(s, standard);
    return true;
  } catch (const Failure&) {
    return false;
  }
}

std::optional<MapListAhead> read_map_list(const Beneath& beneath,
                                          std::span<const Level> levels,
                                          std::string_view name,
                                          std::size_t most) {
  try {
    ExaminedFile file(beneath, levels, name, Refusal::list_replaced);
    if (!file.examine() || !may_be_map_list(file.stat(), {}) ||
        static_cast<std::uint64_t>(file.stat().st_size) > most)
      return std::nullopt;
    UniqueFd fd{file.open(for_writing)};
    if (fd.fd < 0) return std::nullopt;
    // What was opened is the inode examined (checked where it was opened by
    // name again). A change while it is read moves its times: the walk then
    // finds it another file than the one read.
    const struct stat& st = file.stat();
    if ((!file.reopened() && !may_be_map_list(st, {})) ||
        static_cast<std::uint64_t>(st.st_size) > most)
      return std::nullopt;
    MapListAhead read{std::string(static_cast<std::size_t>(st.st_size), '\0'),
                      identity_of(st)};
    if (mapscan::read_at(fd.fd, 0, std::span<char>(read.bytes)) !=
        read.bytes.size())
      return std::nullopt;
    return read;
  } catch (const Failure&) {
    return std::nullopt;
  } catch (const std::bad_alloc&) {
    return std::nullopt;
  }
}

OpenedMapList open_map_list(const Beneath& beneath,
                            std::span<const Level> levels,
                            std::string_view name,
                            const StandardFiles& standard, bool create) {
  constexpr int write_only = O_WRONLY | O_NONBLOCK | O_NOCTTY;
  ExaminedFile file(beneath, levels, name, Refusal::list_replaced);
  UniqueFd fd;
  struct stat st {};
  bool created = false;
  if (file.examine()) {
    // What is plainly not ours is not even opened.
    check_ours(file.stat(), standard);
    for (int flags : {for_writing, write_only}) {
      fd.reset(file.open(flags));
      if (fd.fd >= 0 || errno != EACCES) break;
    }
    if (fd.fd < 0) fail_errno();
    st = file.stat();
  } else if (errno == ENOENT && create) {
    // Missing: made new, and so nobody else's.
    fd.reset(beneath.open(levels, name,
                          for_writing | O_CREAT | O_EXCL | O_NOFOLLOW, 0666));
    if (fd.fd < 0) fail_errno();
    created = true;
    if (::fstat(fd.fd, &st) != 0) fail_errno();
  } else {
    fail_errno();
  }
  // And again once open where it was opened by name: a link made
  // meanwhile is not written either.
  if (!file.reopened()) check_ours(st, standard);
  const int taken = fd.release();
  return {std::make_unique<PosixMapList>(taken, st), created, identity_of(st)};
}

PosixMapList::PosixMapList(int fd, const struct stat& st)
    : fd_(fd), size_(static_cast<std::uint64_t>(st.st_size)), opened_(st) {}

bool PosixMapList::unchanged() {
  // A write or cut moves the times; a link, a rename or a removal the
  // change time and the link count. What it changed itself is not asked.
  struct stat now {};
  if (written_ || ::fstat(fd_, &now) != 0) return false;
  return identity_of(now).unchanged(identity_of(opened_)) &&
         now.st_nlink == opened_.st_nlink;
}

PosixMapList::~PosixMapList() {
  if (fd_ >= 0) ::close(fd_);
}

std::size_t PosixMapList::read_at(std::uint64_t offset, std::span<char> into) {
  return mapscan::read_at(fd_, offset, into);
}

void PosixMapList::write_at(std::uint64_t offset, std::string_view bytes) {
  written_ = true;
  mapscan::write_at(fd_, offset, bytes);
}

void PosixMapList::cut(std::uint64_t size) {
  written_ = true;
  if (::ftruncate(fd_, static_cast<off_t>(size)) != 0) fail_errno();
}

void PosixMapList::close() {
  if (::close(std::exchange(fd_, -1)) != 0 && errno != EINTR) fail_errno();
}

}  // namespace mapscan
