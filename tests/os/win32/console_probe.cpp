// Runs in a real console window beside mapscan.exe and reads the window's
// screen buffer back: what mapscan wrote, in which colours, where it left
// the cursor, and what it left in the console's input.
//
//   console_probe REPORT MAPSCAN [STDOUT_FILE]
//
// Writes REPORT.started when mapscan has shown "wait...", so that the test
// can press keys during the run, and REPORT when mapscan has ended.
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

HANDLE screen;
std::FILE* report;

std::string utf8(const std::wstring& w) {
  if (w.empty()) return {};
  int n = ::WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), nullptr, 0,
                                nullptr, nullptr);
  std::string s(std::size_t(n), '\0');
  ::WideCharToMultiByte(CP_UTF8, 0, w.data(), int(w.size()), s.data(), n,
                        nullptr, nullptr);
  return s;
}

CONSOLE_SCREEN_BUFFER_INFO info() {
  CONSOLE_SCREEN_BUFFER_INFO i{};
  ::GetConsoleScreenBufferInfo(screen, &i);
  return i;
}

std::wstring row_text(SHORT row, SHORT width) {
  std::wstring w(std::size_t(width), L' ');
  DWORD got = 0;
  ::ReadConsoleOutputCharacterW(screen, w.data(), DWORD(width), {0, row}, &got);
  return w;
}

std::vector<WORD> row_attributes(SHORT row, SHORT width) {
  std::vector<WORD> a(std::size_t(width), 0);
  DWORD got = 0;
  ::ReadConsoleOutputAttribute(screen, a.data(), DWORD(width), {0, row}, &got);
  return a;
}

bool shows(SHORT from, SHORT to, SHORT width, const std::wstring& text) {
  for (SHORT r = from; r <= to; ++r)
    if (row_text(r, width).find(text) != std::wstring::npos) return true;
  return false;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
  if (argc < 3) return 2;
  std::wstring report_path = argv[1];
  screen = ::CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE,
                         FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, 0, nullptr);
  HANDLE input = ::CreateFileW(L"CONIN$", GENERIC_READ | GENERIC_WRITE,
                               FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                               OPEN_EXISTING, 0, nullptr);
  // Ctrl+C is for mapscan. A handler, not SetConsoleCtrlHandler(nullptr,
  // TRUE): that would be inherited, and mapscan would ignore it too.
  ::SetConsoleCtrlHandler([](DWORD) -> BOOL { return TRUE; }, TRUE);
  ::FlushConsoleInputBuffer(input);

  // A marker row in the probe's own colours, then its own colours and
  // cursor, which mapscan must give back.
  const WORD marker_colours = FOREGROUND_GREEN | BACKGROUND_BLUE;
  const WORD own_colours = FOREGROUND_RED | FOREGROUND_INTENSITY;
  ::SetConsoleTextAttribute(screen, marker_colours);
  DWORD n = 0;
  ::WriteConsoleW(screen, L"probe marker", 12, &n, nullptr);
  ::SetConsoleTextAttribute(screen, own_colours);
  ::WriteConsoleW(screen, L"\r\n", 2, &n, nullptr);
  CONSOLE_CURSOR_INFO own_cursor{37, TRUE};
  ::SetConsoleCursorInfo(screen, &own_cursor);
  const CONSOLE_SCREEN_BUFFER_INFO before = info();
  const SHORT first_row = before.dwCursorPosition.Y;
  const SHORT width = before.dwSize.X;

  STARTUPINFOW si{};
  si.cb = sizeof si;
  HANDLE redirect = nullptr;
  if (argc > 3) {
    SECURITY_ATTRIBUTES sa{sizeof sa, nullptr, TRUE};
    redirect = ::CreateFileW(argv[3], GENERIC_WRITE, FILE_SHARE_READ, &sa,
                             CREATE_ALWAYS, 0, nullptr);
    si.dwFlags = STARTF_USESTDHANDLES;
    si.hStdInput = ::GetStdHandle(STD_INPUT_HANDLE);
    si.hStdOutput = redirect;
    si.hStdError = ::GetStdHandle(STD_ERROR_HANDLE);
  }
  std::wstring command = L"\"" + std::wstring(argv[2]) + L"\"";
  PROCESS_INFORMATION pi{};
  if (!::CreateProcessW(nullptr, command.data(), nullptr, nullptr, TRUE, 0,
                        nullptr, nullptr, &si, &pi))
    return 3;

  bool started = false, hidden_during_run = false;
  DWORD waited = 0;
  while (::WaitForSingleObject(pi.hProcess, 50) == WAIT_TIMEOUT) {
    waited += 50;
    if (!started &&
        shows(first_row, info().dwCursorPosition.Y, width, L"wait...")) {
      started = true;
      CONSOLE_CURSOR_INFO c{};
      ::GetConsoleCursorInfo(screen, &c);
      hidden_during_run = !c.bVisible;
      std::FILE* f = _wfopen((report_path + L".started").c_str(), L"w");
      if (f) std::fclose(f);
    }
    if (waited > 120000) ::TerminateProcess(pi.hProcess, 99);
  }
  DWORD status = 0;
  ::GetExitCodeProcess(pi.hProcess, &status);
  if (redirect) ::CloseHandle(redirect);

  const CONSOLE_SCREEN_BUFFER_INFO after = info();
  CONSOLE_CURSOR_INFO cursor_after{};
  ::GetConsoleCursorInfo(screen, &cursor_after);
  // Written under another name, then renamed: the test waits for the name.
  const std::wstring partial = report_path + L".partial";
  report = _wfopen(partial.c_str(), L"wb");
  if (!report) return 4;
  std::fprintf(report, "status %lu\n", status);
  std::fprintf(report, "cursor hidden during the run %d\n",
               hidden_during_run ? 1 : 0);
  std::fprintf(report, "cursor given back %d\n",
               cursor_after.bVisible && cursor_after.dwSize == 37 ? 1 : 0);
  std::fprintf(report, "colours given back %d\n",
               after.wAttributes == own_colours ? 1 : 0);
  std::fprintf(report, "cursor column %d\n", after.dwCursorPosition.X + 1);
  std::wstring marker = row_text(SHORT(first_row - 1), width);
  std::vector<WORD> marker_attr = row_attributes(SHORT(first_row - 1), width);
  std::fprintf(
      report, "marker kept %d\n",
      marker.rfind(L"probe marker", 0) == 0 && marker_attr[0] == marker_colours
          ? 1
          : 0);
  // Every cell mapscan wrote: light grey on black, or, where it leaves the
  // colours alone, the probe's own.
  long not_grey = 0, not_own = 0;
  // Down to the cursor's row, unless the cursor stands alone at its start.
  SHORT last_row =
      SHORT(after.dwCursorPosition.Y - (after.dwCursorPosition.X == 0 ? 1 : 0));
  for (SHORT r = first_row; r <= last_row; ++r) {
    std::wstring t = row_text(r, width);
    std::vector<WORD> a = row_attributes(r, width);
    std::size_t end = t.find_last_not_of(L' ');
    for (std::size_t c = 0; end != std::wstring::npos && c <= end; ++c)
      if ((a[c] & 0xFF) !=
          (FOREGROUND_RED | FOREGROUND_GREEN | FOREGROUND_BLUE))
        ++not_grey;
    for (std::size_t c = 0; end != std::wstring::npos && c <= end; ++c)
      if (a[c] != own_colours) ++not_own;
  }
  std::fprintf(report, "cells not light grey on black %ld\n", not_grey);
  std::fprintf(report, "cells not in the probe's colours %ld\n", not_own);
  // Esc left in the input for whoever reads it next.
  DWORD events = 0;
  long esc_left = 0;
  ::GetNumberOfConsoleInputEvents(input, &events);
  if (events > 0) {
    std::vector<INPUT_RECORD> records(events);
    DWORD got = 0;
    ::PeekConsoleInputW(input, records.data(), events, &got);
    for (DWORD i = 0; i < got; ++i)
      if (records[i].EventType == KEY_EVENT &&
          records[i].Event.KeyEvent.bKeyDown &&
          records[i].Event.KeyEvent.wVirtualKeyCode == VK_ESCAPE)
        ++esc_left;
  }
  std::fprintf(report, "esc left in the input %ld\n", esc_left);
  std::fprintf(report, "width %d\n", width);
  for (SHORT r = first_row; r <= last_row; ++r) {
    std::wstring t = row_text(r, width);
    t.erase(t.find_last_not_of(L' ') + 1);
    std::fprintf(report, "row %s\n", utf8(t).c_str());
  }
  std::fclose(report);
  ::MoveFileExW(partial.c_str(), report_path.c_str(),
                MOVEFILE_REPLACE_EXISTING);
  return 0;
}
