// What a run is given by the system it runs on: the console, the keyboard
// and the disk, set up for the run, and given back as they were at its end.
#pragma once

#include <memory>

#include "os/console.h"
#include "os/disk.h"
#include "os/keyboard.h"

namespace mapscan {

class Session {
 public:
  virtual ~Session() = default;
  Console& console() { return *console_; }
  Keyboard& keyboard() { return keys_ ? *keys_ : no_keys_; }
  // The file system, starting in the current directory; throws Failure
  // when even that cannot be had.
  virtual std::unique_ptr<Disk> open_disk() = 0;
  // After the run's last line, and before end: where the console window is
  // the program's alone (os/window_hold.h), says that a key closes it and
  // waits for one. Nothing elsewhere.
  virtual void hold_window() {}
  // Gives the terminal back (also done at destruction).
  virtual void end() = 0;

 protected:
  std::unique_ptr<Console> console_;
  std::unique_ptr<Keyboard> keys_;  // none where keys cannot be had

 private:
  NoKeyboard no_keys_;
};

// The session of this platform: the terminal or console when there is one,
// else plain lines on standard output.
std::unique_ptr<Session> start_session();

// The processor cores this process may run on (at least 1).
unsigned usable_cores();

// How many more files this process may have open at once: its limit
// (RLIMIT_NOFILE) less those open at the first call, counted once (asking
// costs a listing of the open descriptors, or a look at thousands where the
// system lists none; those the run opens since are its own to count);
// `plenty_of_files` where the system sets no such limit. spare_files_now()
// counts anew.
inline constexpr unsigned plenty_of_files = 1u << 16;
unsigned spare_files();
unsigned spare_files_now();

// Whether the processor runs AVX2 code, as the loader found it (asking the
// processor itself traps in a virtual machine). False off x86.
bool processor_has_avx2();

}  // namespace mapscan
