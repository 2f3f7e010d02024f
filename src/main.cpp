// mapscan: writes "maps.lst", the list of maps in the archives "PAK*.PAK",
// into the current directory and every directory below it.
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>

#include "cache/result_cache.h"
#include "os/build_identity.h"
#include "os/cache_files.h"
#include "os/error_output.h"
#include "os/session.h"
#include "run/step_runner.h"
#include "run_control.h"

#ifndef MAPSCAN_VERSION
#define MAPSCAN_VERSION "0.0.0"
#endif
#ifndef MAPSCAN_INFO_LINE
#define MAPSCAN_INFO_LINE "mapscan " MAPSCAN_VERSION
#endif

#ifndef MAPSCAN_HOME_PAGE
#define MAPSCAN_HOME_PAGE ""
#endif

namespace {

constexpr char usage[] =
    "Usage: mapscan [OPTION]\n"
    "Write the list of maps in the archives PAK*.PAK into every directory.\n"
    "\n"
    "Started in a game's directory, mapscan walks it and every directory\n"
    "below it, and writes into each a file maps.lst: one line per map found\n"
    "in the archives PAK*.PAK there, the map's name and, in quotes, its\n"
    "title. An existing maps.lst is replaced. Every line is shown on the\n"
    "terminal, or written to standard output when that is a file or a\n"
    "pipe; press Esc to stop. mapscan takes no file or directory\n"
    "arguments: it always works on the current directory.\n"
    "\n"
#ifdef _WIN32
    "      --no-cache  taken, for scripts shared with other systems: there\n"
    "                  is no cache here\n"
#else
    "      --no-cache  read every archive, and leave the cache as it is\n"
#endif
    "  -h, --help      display this help and exit\n"
    "  -V, --version   output version information and exit\n"
    "\n"
#ifdef _WIN32
    "This Windows build keeps no cache: every run reads every archive, as\n"
    "with --no-cache (a Windows file's identity has no change time, so an\n"
    "archive could not be proved unchanged). It creates no directory.\n"
#else
    "The cache: what each archive gave is kept per user in\n"
    "$XDG_CACHE_HOME/mapscan/ (else ~/.cache/mapscan/), so that the next run\n"
    "reads only the archives that changed (device, inode, size or times). It\n"
    "holds the archives' identities and map entries, at most 16 MB, and\n"
    "forgets archives not seen for 30 days; remove the directory to clear\n"
    "it. The map lists are the same with or without it.\n"
#endif
    "\n"
    "Exit status:\n"
    " 0  if all went well, or Esc stopped the run,\n"
    " 1  if an error was reported (\"fehler\"), a directory could not be\n"
    "    read, or standard output could not be written,\n"
    " 2  on a fatal error (\"Error N at pgm-ctr: L\") or bad usage.\n";

// What went wrong with standard output, on standard error; the status to
// end with.
int report_lost_output(int error_number) {
  std::fprintf(stderr, "mapscan: error writing standard output: %s\n",
               std::strerror(error_number));
  return mapscan::status::had_errors;
}

// Standard output flushed; 0, or the status when it could not be written.
int flushed_stdout() {
  errno = 0;
  if (std::fflush(stdout) == 0 && !std::ferror(stdout)) return 0;
  return report_lost_output(errno != 0 ? errno : EIO);
}

// What the command line asks for.
struct Arguments {
  bool help = false;
  bool version = false;
  bool no_cache = false;
  std::string wrong;  // the first fault, as getopt would name it
};

// Read as GNU's getopt_long reads them: options anywhere, "--" ends them, a
// repeated one counts once, short ones may be joined ("-hV"). Every
// argument is read before any is acted on, so `--help --bogus` is refused
// for --bogus. Operands are refused: the program works on the current
// directory, so `mapscan somedir` can never scan the wrong tree.
Arguments read_arguments(int argc, char** argv) {
  Arguments a;
  bool first_is_help = false;
  std::string operand;
  bool options = true;
  for (int i = 1; i < argc && a.wrong.empty(); ++i) {
    const std::string arg = argv[i];
    if (!options || arg == "-" || arg[0] != '-') {
      if (operand.empty()) operand = arg.empty() ? "''" : "'" + arg + "'";
    } else if (arg == "--") {
      options = false;
    } else if (arg.starts_with("--")) {
      const std::string name = arg.substr(0, arg.find('='));
      bool* flag = name == "--help"       ? &a.help
                   : name == "--version"  ? &a.version
                   : name == "--no-cache" ? &a.no_cache
                                          : nullptr;
      if (!flag)
        a.wrong = "unrecognized option '" + arg + "'";
      else if (name != arg)
        a.wrong = "option '" + name + "' doesn't allow an argument";
      else if (!a.help && !a.version)
        first_is_help = flag == &a.help;
      if (flag) *flag = true;
    } else {
      for (char c : arg.substr(1)) {
        bool* flag = c == 'h' ? &a.help : c == 'V' ? &a.version : nullptr;
        if (!flag) {
          a.wrong = std::string("invalid option -- '") + c + "'";
          break;
        }
        if (!a.help && !a.version) first_is_help = flag == &a.help;
        *flag = true;
      }
    }
  }
  if (a.wrong.empty() && !operand.empty())
    a.wrong =
        "extra operand " + operand + " (it works on the current directory)";
  // The first of --help and --version is the one answered, as a program
  // that exits at its first would.
  if (a.help && a.version) (first_is_help ? a.version : a.help) = false;
  return a;
}

// --help, --version or a refusal: the status to end with; nothing when the
// run is to go on.
std::optional<int> answer_arguments(const Arguments& a) {
  if (!a.wrong.empty()) {
    std::fprintf(stderr,
                 "mapscan: %s\n"
                 "Try 'mapscan --help' for more information.\n",
                 a.wrong.c_str());
    return mapscan::status::fatal;
  }
  if (a.help) {
    std::fputs(usage, stdout);
    if (*MAPSCAN_HOME_PAGE) std::puts("\nHome page: " MAPSCAN_HOME_PAGE);
    return flushed_stdout();
  }
  if (a.version) {
    std::puts("mapscan " MAPSCAN_VERSION);
    return flushed_stdout();
  }
  return std::nullopt;
}

#ifndef MAPSCAN_MOST_AHEAD_THREADS
#define MAPSCAN_MOST_AHEAD_THREADS 11
#endif

// The threads that search archives ahead: one core stays the scan's own.
unsigned scan_ahead_threads() {
  // Beyond 11 a collection of add-ons got no faster (bench/RESULTS.md).
  constexpr unsigned at_most = MAPSCAN_MOST_AHEAD_THREADS;
  unsigned cores = mapscan::usable_cores();
  return cores > 1 ? std::min(cores - 1, at_most) : 0;
}

#ifndef _WIN32
// What a search gives besides an archive's bytes: a cache made by another
// build (whatever its version says), or for other keys, is not used. None
// where the build has no identity.
std::optional<std::string> cache_key() {
  const std::string build = mapscan::build_identity();
  if (build.empty()) return std::nullopt;
  const mapscan::SearchKeys keys = mapscan::SearchKeys::standard();
  return "mapscan " MAPSCAN_VERSION " build " + build + "\n" + keys.nextmap +
         "\n" + keys.message + "\n" + keys.classname + "\n" + keys.worldspawn +
         "\n";
}
#endif

}  // namespace

int main(int argc, char** argv) {
  using namespace mapscan;
  const Arguments args = read_arguments(argc, argv);
  if (auto answered = answer_arguments(args)) return *answered;
  const bool use_cache = !args.no_cache;

  // D1: the console and the keyboard; D2 and D3: the Esc trap is defined
  // (Esc in any shift state) and armed by building it.
  std::unique_ptr<Session> session = start_session();
  StandardError errors;
  int exit_status = status::fatal;
  std::optional<CacheFiles::Trouble> cache_trouble;
  try {
    std::unique_ptr<Disk> disk = session->open_disk();
    WorkingDirectory directory(*disk);
    std::unique_ptr<CacheFiles> cache_files;
    std::optional<std::string> key;
#ifndef _WIN32
    // The cache holds up to three files (its directory, the file read and
    // the one written): only where that leaves the run far more than it
    // needs, and the threads that search ahead three fewer (the files are
    // counted once, here, before the cache opens any).
    constexpr unsigned cache_needs_files = 32;
    if (use_cache) key = cache_key();
    if (key && spare_files() >= cache_needs_files)
      cache_files = user_cache_files();
#else
    (void)use_cache;  // Windows keeps no cache (os/cache_files.h)
#endif
    std::optional<ResultCache> cache;
    if (cache_files) cache.emplace(*cache_files, *key);
    AheadSettings ahead{.threads = scan_ahead_threads(),
                        .spare_files = &spare_files};
    if (cache) ahead.spare_files = [] { return spare_files() - 3; };
    RunControl rc(directory, session->console(), session->keyboard(),
                  {MAPSCAN_INFO_LINE,
                   {.cache = cache ? &*cache : nullptr},
                   ahead,
                   &errors});
    exit_status = rc.run();
    if (cache) cache->save();
    if (cache_files) cache_trouble = cache_files->trouble();
  } catch (const Failure& f) {
    // The start directory itself cannot be read: nothing can run.
    Console& console = session->console();
    console.print(fatal_message(f.number, loc::D1));
    console.end_line();
    console.flush();
    errors.write_line(fatal_line(f, ".", loc::D1));
  }
  session->console().flush();
  if (cache_trouble)
    errors.write_line(
        failure_line(cache_trouble->failure, cache_trouble->where) +
        " (the run went on without a cache)");
  session->hold_window();
  session->end();
  if (int e = session->console().output_error())
    exit_status = std::max(exit_status, report_lost_output(e));
  return exit_status;
}
