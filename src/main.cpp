// mapscan: writes "maps.lst", the list of maps in the archives "PAK*.PAK",
// into the current directory and every directory below it.
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "os/session.h"
#include "run/run_control.h"
#include "walk/directory_walk.h"

#ifndef MAPSCAN_VERSION
#define MAPSCAN_VERSION "0.0.0"
#endif
#ifndef MAPSCAN_INFO_LINE
#define MAPSCAN_INFO_LINE "mapscan " MAPSCAN_VERSION
#endif

namespace {

constexpr char usage[] =
    "Usage: mapscan\n"
    "       mapscan --help | --version\n"
    "\n"
    "Writes the file maps.lst into the current directory and into every\n"
    "directory below it: one line per map found in the archives PAK*.PAK\n"
    "there, the map's name and, in quotes, its title. An existing maps.lst\n"
    "is replaced. Press Esc to stop.\n"
    "\n"
    "Exit status: 0 when all went well or Esc stopped the run, 1 when an\n"
    "error was reported (\"fehler\") or a directory could not be read,\n"
    "2 on a fatal error or bad usage.\n";

// Arguments are not the program's business: it works on the current
// directory. Anything it is given is refused, so `mapscan somedir` can
// never scan the wrong tree.
std::optional<int> answer_arguments(int argc, char** argv) {
  if (argc <= 1) return std::nullopt;
  if (argc == 2 && std::strcmp(argv[1], "--help") == 0) {
    std::fputs(usage, stdout);
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "--version") == 0) {
    std::puts("mapscan " MAPSCAN_VERSION);
    return 0;
  }
  std::fprintf(stderr,
               "mapscan: takes no arguments (got '%s'); it works on "
               "the current directory\n\n%s",
               argv[1], usage);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  using namespace mapscan;
  if (auto answered = answer_arguments(argc, argv)) return *answered;

  // D1: the console and the keyboard; D2 and D3: the Esc trap is defined
  // (Esc in any shift state) and armed by building it.
  std::unique_ptr<Session> session = start_session();
  int exit_status = status::fatal;
  try {
    std::unique_ptr<Disk> disk = session->open_disk();
    Primitives primitives(*disk);
    RunControl rc(primitives, session->console(), session->keyboard(),
                  {MAPSCAN_INFO_LINE});
    exit_status = rc.run(directory_walk());
  } catch (const Failure& f) {
    // The start directory itself cannot be read: nothing can run.
    Console& console = session->console();
    console.print(fatal_message(f.number, loc::D1));
    console.end_line();
  }
  session->end();
  return exit_status;
}
