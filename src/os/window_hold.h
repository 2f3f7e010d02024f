// Whether the run keeps its console window open until a key. A window that
// the system made for the program alone (mapscan.exe double-clicked in the
// game's folder) closes the moment the program ends, and the run would
// flash by unread; a window that belongs to a shell stays by itself. So
// only a console no other process is attached to, whose window is visible
// (a service or a task in the background has none, and would wait for
// ever), and whose input and output are the program's own (nothing
// redirected), is held.
#pragma once

#include <string_view>

namespace mapscan {

struct ConsoleFacts {
  unsigned processes_attached = 0;  // this one among them
  bool window_visible = false;
  bool output_is_console = false;
  bool input_is_console = false;
};

inline bool holds_window(const ConsoleFacts& f) {
  return f.processes_attached == 1 && f.window_visible && f.output_is_console &&
         f.input_is_console;
}

// The line that says so, after the run's last one.
inline constexpr std::string_view hold_line =
    "Taste schliesst das Fenster - press a key to close";

}  // namespace mapscan
