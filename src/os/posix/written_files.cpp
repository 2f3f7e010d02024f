/*
 * Compares what is written to a tracked file with its old contents before sending anything to the
 * system. write lets write_same consume the matching beginning and passes the remainder to
 * write_file; cut goes by the recorded size. That size is not asked for again, so changes to a
 * tracked file must go through here, and forget must be called before its descriptor number is
 * reused, or find would return the stale entry.
 */
#include "os/posix/written_files.h"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <new>
#include <utility>

#include "os/posix/fd_ops.h"

namespace mapscan {

std::uint64_t WrittenFiles::open(int fd, const struct stat& st,
                                 WriteMode mode) {
  // Only a list that fits in memory and may be read is kept while the same
  // (a list open for writing only cannot be read: pread fails); another is
  // emptied at once.
  constexpr off_t kept_at_most = 1 << 20;
  const auto size = static_cast<std::uint64_t>(st.st_size);
  Written w{fd, 0, mode == WriteMode::output ? 0 : size, false, {}};
  if (mode == WriteMode::output && st.st_size > 0) {
    if (st.st_size <= kept_at_most) {
      try {
        w.old.resize(size);
        // A short or failed read leaves same false, as a failed allocation does, and the list is
        // then emptied below.
        if (::pread(fd, w.old.data(), size, 0) == st.st_size) {
          w.same = true;
          w.size = size;
        }
      } catch (const std::bad_alloc&) {
      }
    }
    if (!w.same) {
      w.old = {};
      if (::ftruncate(fd, 0) != 0) fail_closing(fd);
    }
  } else if (mode == WriteMode::append) {
    const off_t at = ::lseek(fd, 0, SEEK_END);
    if (at < 0) fail_closing(fd);
    w.offset = static_cast<std::uint64_t>(at);
  }
  const std::uint64_t position = w.offset;
  try {
    files_.push_back(std::move(w));
  } catch (...) {
    ::close(fd);
    throw;
  }
  return position;
}

WrittenFiles::Written* WrittenFiles::find(int fd) {
  for (Written& w : files_)
    if (w.fd == fd) return &w;
  return nullptr;
}

bool WrittenFiles::write_same(Written& w, std::string_view bytes,
                              std::size_t& done) {
  // With old "abcdef", offset 2 and bytes "cdXY", rest is "cdef" and done becomes 2: the file is
  // cut to 4 bytes and write sends "XY". Bytes running past the old end count as differing too.
  const std::string_view rest = std::string_view(w.old).substr(w.offset);
  const std::size_t n = std::min(rest.size(), bytes.size());
  done = static_cast<std::size_t>(
      std::mismatch(bytes.begin(), bytes.begin() + n, rest.begin()).first -
      bytes.begin());
  w.offset += done;
  if (done == bytes.size()) return true;
  w.same = false;
  w.old = {};
  const auto at = static_cast<off_t>(w.offset);
  if (::ftruncate(w.fd, at) != 0 || ::lseek(w.fd, at, SEEK_SET) < 0)
    fail_errno(done);
  w.size = w.offset;
  return false;
}

void WrittenFiles::write(int fd, std::string_view bytes) {
  Written* w = find(fd);
  if (!w) return write_file(fd, bytes);
  std::size_t same = 0;
  if (w->same && write_same(*w, bytes, same)) return;
  try {
    write_file(fd, bytes.substr(same));
  } catch (const Failure& f) {
    // The failure is reported in the caller's bytes: 2 left as they were and 1 written make 3.
    w->offset += f.done;
    w->size = std::max(w->size, w->offset);
    throw Failure{f.number, same + f.done};
  }
  w->offset += bytes.size() - same;
  w->size = std::max(w->size, w->offset);
}

void WrittenFiles::cut(int fd, std::uint64_t position) {
  Written* w = find(fd);
  struct stat st {};
  // While same, size is still the old length: with 4 of 6 bytes matched, a cut at 4 does truncate.
  if (w ? w->size == position
        : ::fstat(fd, &st) == 0 &&
              static_cast<std::uint64_t>(st.st_size) == position)
    return;
  if (::ftruncate(fd, static_cast<off_t>(position)) != 0) fail_errno();
  if (w) w->size = position;
}

void WrittenFiles::forget(int fd) {
  std::erase_if(files_, [fd](const Written& w) { return w.fd == fd; });
}

}  // namespace mapscan
