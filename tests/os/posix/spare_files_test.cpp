// The files the process may still open: its limit less those open now,
// counted as the system lists them, to the descriptor.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <unistd.h>

#include <vector>

#include "os/session.h"

namespace mapscan::testing {
namespace {

unsigned open_by_asking_each(rlim_t limit) {
  unsigned open = 0;
  for (rlim_t fd = 0; fd < limit; ++fd)
    if (::fcntl(static_cast<int>(fd), F_GETFD) != -1) ++open;
  return open;
}

TEST(SpareFiles, TheLimitLessEveryDescriptorOpenNow) {
  rlimit limit{};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &limit), 0);
  if (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur >= plenty_of_files)
    GTEST_SKIP() << "no limit to count against";
  const unsigned before = spare_files_now();
  EXPECT_EQ(before, limit.rlim_cur - open_by_asking_each(limit.rlim_cur));
  // One far above the others too: a descriptor is counted wherever it is.
  std::vector<int> fds;
  for (int i = 0; i < 5; ++i) fds.push_back(::open("/", O_RDONLY | O_CLOEXEC));
  fds.push_back(
      ::fcntl(fds[0], F_DUPFD_CLOEXEC, static_cast<int>(limit.rlim_cur) - 2));
  for (int fd : fds) ASSERT_GE(fd, 0);
  EXPECT_EQ(spare_files_now(), before - fds.size());
  for (int fd : fds) ::close(fd);
  EXPECT_EQ(spare_files_now(), before);
}

}  // namespace
}  // namespace mapscan::testing
