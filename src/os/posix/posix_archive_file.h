// An archive of a POSIX system open for reading, and the rule for what may
// be opened so: only a regular file, examined before it is opened (O_PATH
// where the system has it), so that a FIFO, a device or a socket put in an
// archive's place is never opened; through a link only when the link's
// owner is the user running the program or the owner of the file it points
// to (as Linux protects links in shared directories).
//
// Threads: as ArchiveFile; open_archive from several at once.
#pragma once

#include <memory>
#include <span>
#include <string_view>

#include "os/archive_file.h"
#include "os/posix/beneath.h"

namespace mapscan {

// The archive `name` of the directory `levels` below the start. Fails
// (throws Failure) with err::access_refused for what may not be read.
std::unique_ptr<ArchiveFile> open_archive(const Beneath& beneath,
                                          std::span<const Level> levels,
                                          std::string_view name);

class PosixArchiveFile final : public ArchiveFile {
 public:
  // Archives from this size on are read with the system's hint that they
  // are read in order.
  static constexpr std::uint64_t hinted_from = std::uint64_t{1} << 20;

  // `fd` is the file `examined` says, as it was just before its open.
  PosixArchiveFile(int fd, const FileIdentity& examined)
      : fd_(fd), size_(examined.size), sparse_(examined.sparse) {}
  ~PosixArchiveFile() override;
  PosixArchiveFile(const PosixArchiveFile&) = delete;
  PosixArchiveFile& operator=(const PosixArchiveFile&) = delete;

  std::size_t read(std::span<char> into) override;
  std::size_t read_at(std::uint64_t offset, std::span<char> into) override;
  FileIdentity identify() override;
  bool settled() override;
  bool cached() override;
  Extent extent(std::uint64_t from) override;
  void skip(std::uint64_t bytes) override;
  void close() override;

 private:
  int fd_;  // -1 once closed
  // Where the next read starts: reads and skips move it.
  std::uint64_t position_ = 0;
  const std::uint64_t size_;  // as examined
  const bool sparse_;         // as examined
};

}  // namespace mapscan
