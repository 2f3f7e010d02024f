// mapscan run as a command in a directory, with no terminal at all.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>

#include "support/temp_tree.h"

namespace mapscan::testing {

struct Ran {
  int status;
  std::string out, err;
};

// `prefix` goes before the program (to run it as another user, say);
// standard output goes to `out_path` when given (then `out` stays empty),
// appended to it with `append`; `binary`: another build of the program.
inline Ran run_command(const fs::path& dir, const std::string& args,
                       const std::string& prefix = "",
                       const std::string& out_path = "", bool append = false,
                       const std::string& binary = MAPSCAN_BINARY) {
  TempTree io;
  fs::permissions(io.root(), fs::perms::all, fs::perm_options::add);
  // A cache of its own, gone with it (a prefix may name another).
  std::string cmd = "cd '" + dir.string() + "' && XDG_CACHE_HOME='" +
                    io.path("cache").string() + "' " + prefix + " '" + binary +
                    "' " + args + " </dev/null " + (append ? ">>'" : ">'") +
                    (out_path.empty() ? io.path("out").string() : out_path) +
                    "' 2>'" + io.path("err").string() + "'";
  // In a session of its own, so that it has no controlling terminal.
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();
    // Only the standard files: what the test runner holds open is not the
    // program's (tests that limit its open files count on this).
    for (int fd = 3; fd < 1024; ++fd) ::close(fd);
    ::execl("/bin/sh", "sh", "-c", cmd.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  int status = -1;
  while (pid > 0 && ::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, io.read("out"),
          io.read("err")};
}

}  // namespace mapscan::testing
