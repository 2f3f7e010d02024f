// FailureMessages: what the run says on standard error of its failures, as
// command-line tools do: "mapscan: PATH: REASON", the path from the start
// directory of what failed and why, in the system's words (or the
// program's, for what it refuses itself). The console's "fehler" lines stay
// as they are; a message is said once per path and reason while the walk
// is in one directory (a map list that cannot be written fails at every
// line and every archive, a "fehler" each time, one message). The fatal end
// says its console line too.
//
// Fields: said_ holds the messages said since the walk came to dir_.
// Order: went_on() for each failure the run goes on from, in the walk's
// order; say() for the fatal end's line, once the console's last line is
// out. Threads: the walk's only.
#pragma once

#include <set>
#include <string>
#include <string_view>

#include "os/console.h"
#include "os/error_output.h"
#include "os/failure.h"

namespace mapscan {

// "mapscan: PATH: REASON" for `f`, which failed on `where`. Control bytes
// of the path (C0, DEL, and C1 in UTF-8) are shown as \xHH, so that no
// name acts on the terminal.
std::string failure_line(const Failure& f, std::string_view where);

// The same, for the failure that ended the run at `location`: with the
// console's fatal message in parentheses.
std::string fatal_line(const Failure& f, std::string_view where, int location);

class FailureMessages {
 public:
  // No `out`: nothing is said.
  FailureMessages(Console& console, ErrorOutput* out)
      : console_(console), out_(out) {}

  // A failure on `where` while the walk is in `dir` (both paths from the
  // start), which the run goes on from.
  void went_on(const Failure& f, std::string_view where, std::string_view dir);
  // Says `line`, after what the console holds.
  void say(std::string_view line);

 private:
  Console& console_;
  ErrorOutput* out_;
  std::string dir_;
  std::set<std::string> said_;
};

}  // namespace mapscan
