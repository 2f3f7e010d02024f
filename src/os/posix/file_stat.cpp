#include "os/posix/file_stat.h"

#include <unistd.h>

#include <cstdint>
#include <ctime>

namespace mapscan {

namespace {

// A stat time as a timespec: st_mtim in POSIX, st_mtimespec on macOS.
#ifdef __APPLE__
#define MAPSCAN_STAT_TIME(st, which) (st).st_##which##timespec
#else
#define MAPSCAN_STAT_TIME(st, which) (st).st_##which##tim
#endif

std::int64_t nanoseconds(const timespec& t) {
  return std::int64_t{t.tv_sec} * 1000000000LL + t.tv_nsec;
}

// A megabyte less stored than its size: more than block rounding or a file
// system's own bookkeeping explain.
bool sparse(const struct stat& st) {
  const auto stored = static_cast<std::uint64_t>(st.st_blocks) * 512;
  return stored + (std::uint64_t{1} << 20) <
         static_cast<std::uint64_t>(st.st_size);
}

}  // namespace

FileIdentity identity_of(const struct stat& st) {
  return {static_cast<std::uint64_t>(st.st_dev),
          static_cast<std::uint64_t>(st.st_ino),
          static_cast<std::uint64_t>(st.st_size),
          nanoseconds(MAPSCAN_STAT_TIME(st, m)),
          nanoseconds(MAPSCAN_STAT_TIME(st, c)),
          sparse(st)};
}

DirStamp stamp_of(const struct stat& st) {
  return {static_cast<std::uint64_t>(st.st_dev),
          static_cast<std::uint64_t>(st.st_ino),
          static_cast<std::uint64_t>(st.st_nlink),
          static_cast<std::uint64_t>(st.st_size),
          nanoseconds(MAPSCAN_STAT_TIME(st, m)),
          nanoseconds(MAPSCAN_STAT_TIME(st, c))};
}

FoundFile found_file(const struct stat& st) {
  using Type = FoundFile::Type;
  const Type type = S_ISREG(st.st_mode)   ? Type::regular
                    : S_ISLNK(st.st_mode) ? Type::link
                    : S_ISDIR(st.st_mode) ? Type::directory
                                          : Type::other;
  // The run never changes its user: asked once, not at every map list.
  static const uid_t user = ::geteuid();
  return {.type = type,
          .links = static_cast<std::uint64_t>(st.st_nlink),
          .users_own = st.st_uid == user};
}

}  // namespace mapscan
