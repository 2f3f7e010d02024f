// How a test starts the program: what is set in the child between fork and
// exec (its standard output, its core, its limits), so that a test meets
// the run as a user who set them in a shell would.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

namespace mapscan::testing {

struct Launch {
  bool remove_dir_first = false;  // the start directory taken away first
  bool one_core = false;          // bound to one core (taskset -c)
  int out = -1;                   // standard output, when not inherited
  bool out_closed = false;        // standard output closed (>&-)
  rlim_t file_size = 0;           // RLIMIT_FSIZE in bytes, when not 0
  rlim_t stack = 0;               // RLIMIT_STACK in bytes, when not 0
  std::string cache_home{};       // XDG_CACHE_HOME, when not empty
  // TERM and NO_COLOR on a pseudo-terminal (PtyRun): an ordinary terminal
  // unless given; NO_COLOR unset unless given.
  std::string term = "xterm";
  std::optional<std::string> no_color{};
};

// In the child: applied, then into `dir`; false when that failed.
inline bool apply(const Launch& how, const std::filesystem::path& dir) {
  if (how.out >= 0 && how.out != STDOUT_FILENO) {
    if (::dup2(how.out, STDOUT_FILENO) < 0) return false;
    ::close(how.out);
  }
  if (how.out_closed) ::close(STDOUT_FILENO);
#ifdef CPU_SET
  if (how.one_core) {
    cpu_set_t set;
    CPU_ZERO(&set);
    if (::sched_getaffinity(0, sizeof set, &set) != 0) return false;
    for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu)
      if (CPU_ISSET(cpu, &set)) {
        CPU_ZERO(&set);
        CPU_SET(cpu, &set);
        break;
      }
    if (::sched_setaffinity(0, sizeof set, &set) != 0) return false;
  }
#endif
  for (auto [resource, value] :
       {std::pair{RLIMIT_FSIZE, how.file_size}, {RLIMIT_STACK, how.stack}}) {
    if (value == 0) continue;
    rlimit limit{value, value};
    if (::setrlimit(resource, &limit) != 0) return false;
  }
  if (!how.cache_home.empty() &&
      ::setenv("XDG_CACHE_HOME", how.cache_home.c_str(), 1) != 0)
    return false;
  if (::chdir(dir.c_str()) != 0) return false;
  if (how.remove_dir_first) ::rmdir(dir.c_str());
  return true;
}

}  // namespace mapscan::testing
