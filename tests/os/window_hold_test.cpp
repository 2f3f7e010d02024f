// When the console window is held open after the run: only a window made
// for the program alone, visible, with nothing redirected.
#include "os/window_hold.h"

#include <gtest/gtest.h>

namespace mapscan::testing {
namespace {

TEST(WindowHold, OnlyAVisibleWindowOfTheProgramsOwnWithNothingRedirected) {
  struct Case {
    const char* what;
    ConsoleFacts facts;
    bool holds;
  } cases[] = {
      {"started from Explorer", {1, true, true, true}, true},
      {"from a shell, which shares the console", {2, true, true, true}, false},
      {"no process list to be had", {0, true, true, true}, false},
      {"no visible window: a service, a task", {1, false, true, true}, false},
      {"standard output redirected", {1, true, false, true}, false},
      {"standard input redirected", {1, true, true, false}, false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(holds_window(c.facts), c.holds) << c.what;
}

}  // namespace
}  // namespace mapscan::testing
