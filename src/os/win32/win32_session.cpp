// The session on Windows: the console window's screen when standard output
// is the console (CONOUT$), else plain lines on standard output; Esc read
// from the console's input (CONIN$, as the POSIX build reads its controlling
// terminal) whenever the process has a console and its output is not a
// pipe, by a thread of its own (every key taken from the input, so none is
// left for the shell).
#include <fcntl.h>
#include <io.h>
#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstdlib>
#include <thread>

#include "os/session.h"
#include "os/stream_console.h"
#include "os/thread.h"
#include "os/win32/win32_console.h"
#include "os/win32/win32_disk.h"
#include "os/window_hold.h"

namespace mapscan {

namespace {

// The console's screen or input, or null when the process has no console.
HANDLE open_console(const wchar_t* name) {
  HANDLE h = ::CreateFileW(name, GENERIC_READ | GENERIC_WRITE,
                           FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
  return h == INVALID_HANDLE_VALUE ? nullptr : h;
}

HANDLE screen = nullptr;
CONSOLE_SCREEN_BUFFER_INFO saved_screen;
CONSOLE_CURSOR_INFO saved_cursor;
std::atomic<bool> changed{false};

void give_back() {
  if (!changed.exchange(false)) return;
  ::SetConsoleTextAttribute(screen, saved_screen.wAttributes);
  ::SetConsoleCursorInfo(screen, &saved_cursor);
}

BOOL WINAPI on_break(DWORD) {
  // The next prompt starts on a line of its own, as after any other end.
  CONSOLE_SCREEN_BUFFER_INFO now;
  if (changed.load() && ::GetConsoleScreenBufferInfo(screen, &now) &&
      now.dwCursorPosition.X != 0) {
    DWORD written = 0;
    ::WriteConsoleW(screen, L"\r\n", 2, &written, nullptr);
  }
  give_back();
  return FALSE;  // and let the system end the program
}

class ConsoleKeyboard final : public Keyboard {
 public:
  explicit ConsoleKeyboard(HANDLE input)
      : input_(input), stop_(::CreateEventW(nullptr, TRUE, FALSE, nullptr)) {}
  ~ConsoleKeyboard() override { disable_escape_trap(); }
  void enable_escape_trap() override {
    if (!reader_.joinable()) reader_ = Thread([this] { read_keys(); });
  }
  bool escape_pressed(int) override {
    return pressed_.load(std::memory_order_relaxed);
  }
  void disable_escape_trap() override {
    if (!reader_.joinable()) return;
    ::SetEvent(stop_);
    reader_.join();
  }

 private:
  void read_keys() {
    HANDLE wait[2] = {stop_, input_};
    for (;;) {
      DWORD w = ::WaitForMultipleObjects(2, wait, FALSE, INFINITE);
      if (w != WAIT_OBJECT_0 + 1) return;
      INPUT_RECORD records[32];
      DWORD n = 0;
      if (!::ReadConsoleInputW(input_, records, 32, &n)) return;
      for (DWORD i = 0; i < n; ++i) {
        const INPUT_RECORD& r = records[i];
        // Esc whatever shift, control, alt or lock keys are down.
        if (r.EventType == KEY_EVENT && r.Event.KeyEvent.bKeyDown &&
            r.Event.KeyEvent.wVirtualKeyCode == VK_ESCAPE)
          pressed_.store(true, std::memory_order_relaxed);
      }
    }
  }
  HANDLE input_;
  HANDLE stop_;
  std::atomic<bool> pressed_{false};
  Thread reader_;
};

class Win32Session final : public Session {
 public:
  Win32Session() {
    // The lines go where standard output goes: the console's screen is
    // drawn only when standard output is the console. Esc is read from the
    // console's input unless the output is a pipe, so `mapscan > list.txt`
    // in a console window still stops on Esc, while `mapscan | more`
    // leaves the keys to the pager.
    HANDLE out = open_console(L"CONOUT$");
    HANDLE in = open_console(L"CONIN$");
    DWORD out_mode = 0;
    if (out && ::GetConsoleMode(::GetStdHandle(STD_OUTPUT_HANDLE), &out_mode) &&
        ::GetConsoleScreenBufferInfo(out, &saved_screen) &&
        ::GetConsoleCursorInfo(out, &saved_cursor)) {
      screen = out;
      changed = true;
      ::SetConsoleCtrlHandler(on_break, TRUE);
      CONSOLE_CURSOR_INFO hidden = saved_cursor;
      hidden.bVisible = FALSE;
      ::SetConsoleCursorInfo(out, &hidden);
      // NO_COLOR (set, not empty): the console's colours are left alone.
      const wchar_t* no_color = ::_wgetenv(L"NO_COLOR");
      if (!no_color || !*no_color)
        ::SetConsoleTextAttribute(
            out, FOREGROUND_RED | FOREGROUND_GREEN | FOREGROUND_BLUE);
      console_ = std::make_unique<Win32Console>(out, saved_screen.dwSize.X);
    } else {
      // Lines end in CR LF, as the C library's text mode ends --help and
      // the messages, and as maps.lst ends its own: a redirected run reads
      // as any other text file here. The bytes of a title are written as
      // they are, so the end of a line is the console's to write.
      ::_setmode(1, _O_BINARY);
      console_ = std::make_unique<StreamConsole>(1, "\r\n");
    }
    DWORD in_mode = 0;
    const bool to_pipe =
        ::GetFileType(::GetStdHandle(STD_OUTPUT_HANDLE)) == FILE_TYPE_PIPE;
    if (in && !to_pipe && ::GetConsoleMode(in, &in_mode)) {
      keys_ = std::make_unique<ConsoleKeyboard>(in);
      input_ = in;
    }
  }
  ~Win32Session() override { end(); }

  std::unique_ptr<Disk> open_disk() override {
    return std::make_unique<Win32Disk>();
  }
  void hold_window() override {
    if (!input_ || !holds_window(facts())) return;
    // The keys of the run were its own: only one pressed from now on closes.
    keys_->disable_escape_trap();
    ::FlushConsoleInputBuffer(input_);
    console_->print_line(hold_line);
    // Ctrl+C, or closing the window, ends the program here as anywhere.
    for (;;) {
      INPUT_RECORD r;
      DWORD n = 0;
      if (!::ReadConsoleInputW(input_, &r, 1, &n)) return;
      if (n == 1 && r.EventType == KEY_EVENT && r.Event.KeyEvent.bKeyDown)
        return;
    }
  }
  void end() override {
    if (keys_) keys_->disable_escape_trap();
    give_back();
  }

 private:
  static ConsoleFacts facts() {
    DWORD ids[2];
    DWORD mode = 0;
    HWND window = ::GetConsoleWindow();
    return {static_cast<unsigned>(::GetConsoleProcessList(ids, 2)),
            window != nullptr && ::IsWindowVisible(window),
            ::GetConsoleMode(::GetStdHandle(STD_OUTPUT_HANDLE), &mode) != 0,
            ::GetConsoleMode(::GetStdHandle(STD_INPUT_HANDLE), &mode) != 0};
  }
  HANDLE input_ = nullptr;  // the console's input, when keys can be read
};

}  // namespace

std::unique_ptr<Session> start_session() {
  return std::make_unique<Win32Session>();
}

unsigned usable_cores() {
  return std::max(1u, std::thread::hardware_concurrency());
}

// Handles are not counted against a small limit on Windows.
unsigned spare_files() { return plenty_of_files; }
unsigned spare_files_now() { return plenty_of_files; }

bool processor_has_avx2() {
  // What the system found at boot; wine may not say (then SSE2 is used).
  return IsProcessorFeaturePresent(PF_AVX2_INSTRUCTIONS_AVAILABLE) != 0;
}

}  // namespace mapscan
