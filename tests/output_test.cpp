// The map lists come first: wherever the lines go and whatever outside the
// tree happens to the run (a reader that leaves, an output closed or full,
// a file-size limit, a small stack), the run goes on to the end of the tree.
// Every way of running is compared with a plain run of the same tree (no
// terminal, standard output a file): the map lists byte for byte, the exit
// status, and the console's lines as far as they went.
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <functional>
#include <map>
#include <string>
#include <thread>

#include "support/archive.h"
#include "support/launch.h"
#include "support/pty_run.h"
#include "support/sanitized.h"
#include "support/temp_tree.h"

namespace mapscan::testing {
namespace {

const fs::path mapscan_binary = MAPSCAN_BINARY;

// Where standard output goes.
enum class Out { file, pipe, pipe_left_after_one_line, closed, full };

struct Seen {
  int status = -1;  // the exit status; -1: killed by a signal
  int signal = 0;
  std::string out, err;  // standard output as far as it was read; errors
  std::string screen;    // what the terminal showed, when there was one
  bool mode_restored = true;
  bool mode_kept_mid_run = true;  // as before the run, when Esc was typed
  std::map<std::string, std::string> lists;  // every map list, by path
};

// The tree as before any run: a list written again the same is left as it
// was, so a run after another would write nothing.
void remove_lists(const TempTree& tree) {
  for (const auto& [path, bytes] : map_lists(tree)) fs::remove(tree.path(path));
}

// Two texts equal, or where they first differ (lines of megabytes are not
// worth printing whole).
::testing::AssertionResult same(const std::string& got,
                                const std::string& want) {
  if (got == want) return ::testing::AssertionSuccess();
  std::size_t at = 0;
  while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
  auto around = [&](const std::string& s) {
    std::size_t from = at < 40 ? 0 : at - 40;
    return ::testing::PrintToString(s.substr(from, 80));
  };
  return ::testing::AssertionFailure()
         << "sizes " << got.size() << " and " << want.size()
         << ", first difference at " << at << ": " << around(got) << " vs "
         << around(want);
}

::testing::AssertionResult same(
    const std::map<std::string, std::string>& got,
    const std::map<std::string, std::string>& want) {
  for (const auto& [path, bytes] : want) {
    if (!got.count(path))
      return ::testing::AssertionFailure() << path << " missing";
    if (auto r = same(got.at(path), bytes); !r) return r << " in " << path;
  }
  for (const auto& [path, bytes] : got)
    if (!want.count(path))
      return ::testing::AssertionFailure() << path << " not expected";
  return ::testing::AssertionSuccess();
}

void record_status(Seen& seen, int status) {
  if (WIFEXITED(status)) seen.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) seen.signal = WTERMSIG(status);
}

// Reads `fd` to its end, or only to the end of its first line and then
// leaves, as `head -1` does.
std::string drain(int fd, bool one_line) {
  std::string got;
  char buf[4096];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got.append(buf, static_cast<std::size_t>(n));
    if (one_line && got.find('\n') != std::string::npos) {
      got.resize(got.find('\n') + 1);
      break;
    }
  }
  ::close(fd);
  return got;
}

// Standard output for the child: the descriptor it gets, and the read end
// of a pipe (else -1).
struct Output {
  int child = -1;
  int read = -1;
  bool closed = false;
};

Output make_output(Out out, const TempTree& io) {
  Output o;
  if (out == Out::pipe || out == Out::pipe_left_after_one_line) {
    int p[2];
    if (::pipe2(p, O_CLOEXEC) != 0) return o;
    o.read = p[0];
    o.child = ::fcntl(p[1], F_DUPFD, 3);  // without close-on-exec
    ::close(p[1]);
  } else if (out == Out::closed) {
    o.closed = true;
  } else {
    o.child = ::open(out == Out::full ? "/dev/full" : io.path("out").c_str(),
                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  return o;
}

// The run with no terminal at all, in a session of its own.
Seen run_plain(const TempTree& tree, Out out, Launch how) {
  TempTree io;
  Output o = make_output(out, io);
  how.out = o.child;
  // A cache of the run's own: each run is a first run.
  how.cache_home = io.path("cache").string();
  how.out_closed = o.closed;
  const std::string err = io.path("err").string();
  pid_t pid = ::fork();
  if (pid == 0) {
    ::setsid();
    int null = ::open("/dev/null", O_RDONLY);
    int e = ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    if (null < 0 || e < 0) ::_exit(122);
    ::dup2(null, STDIN_FILENO);
    ::dup2(e, STDERR_FILENO);
    if (!apply(how, tree.root())) ::_exit(120);
    for (int fd = 3; fd < 1024; ++fd) ::close(fd);
    ::execl(mapscan_binary.c_str(), mapscan_binary.c_str(),
            static_cast<char*>(nullptr));
    ::_exit(121);
  }
  if (o.child >= 0) ::close(o.child);
  Seen seen;
  if (o.read >= 0)
    seen.out = drain(o.read, out == Out::pipe_left_after_one_line);
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  record_status(seen, status);
  if (out == Out::file) seen.out = io.read("out");
  seen.err = io.read("err");
  seen.lists = map_lists(tree);
  return seen;
}

// The run at a terminal with standard output redirected; Esc is typed once
// `esc_when` holds, when given.
Seen run_at_terminal(const TempTree& tree, Out out, Launch how,
                     const std::function<bool()>& esc_when = {}) {
  TempTree io;
  Output o = make_output(out, io);
  how.out = o.child;
  // A cache of the run's own: each run is a first run.
  how.cache_home = io.path("cache").string();
  Seen seen;
  {
    PtyRun run(mapscan_binary, tree.root(), how);
    if (o.child >= 0) ::close(o.child);
    // Standard output read beside the terminal, so that neither fills.
    std::string piped;
    std::thread reader;
    if (o.read >= 0)
      reader = std::thread(
          [&] { piped = drain(o.read, out == Out::pipe_left_after_one_line); });
    if (esc_when) {
      for (int i = 0; i < 20000 && !esc_when(); ++i) ::poll(nullptr, 0, 1);
      seen.mode_kept_mid_run = run.mode_restored();
      run.type("\x1b");
    }
    int status = run.finish();
    if (reader.joinable()) reader.join();
    if (status == -1) ADD_FAILURE() << "the run did not end";
    record_status(seen, status);
    seen.screen = run.output();
    seen.mode_restored = run.mode_restored();
    seen.out = o.read >= 0 ? piped : io.read("out");
  }
  seen.lists = map_lists(tree);
  return seen;
}

// Lines of every length and more of them than a pipe holds (64 KB) and
// than a block of the console (32 KB), in directories of several sizes:
// the "big" list is larger than the file-size limit below, the others are
// not.
void output_tree(const TempTree& tree) {
  tree.file("A/PAK0.PAK", filler(5000) + worldspawn("first", "First") +
                              filler(40000, 3) + many_entries("a", 1000));
  tree.file("big/PAK0.PAK", many_entries("big", 8000));
  tree.file("big/sub/PAK1.PAK", worldspawn("under", "Below the big one"));
  tree.file("C/PAK0.PAK", many_entries("c", 2500) + worldspawn("last", "L"));
  tree.file("PAK0.PAK", worldspawn("top", "At the start"));
}
constexpr rlim_t file_limit = 32 * 1024;  // below big's map list, above others

struct Way {
  const char* name;
  Out out;
  bool terminal = false;
  rlim_t file_size = 0, stack = 0;
};

const Way ways[] = {
    {"terminal, output to a file", Out::file, true},
    {"terminal, output to a pipe", Out::pipe, true},
    {"no terminal, output to a pipe", Out::pipe},
    {"a reader that leaves after one line", Out::pipe_left_after_one_line},
    {"a reader that leaves, at a terminal", Out::pipe_left_after_one_line,
     true},
    {"output closed", Out::closed},
    {"output to a full device", Out::full},
    {"a file-size limit below one map list", Out::pipe, false, file_limit},
    {"a stack of 32 KB", Out::file, false, 0, 32 * 1024},
};

class OutputTest : public ::testing::TestWithParam<Way> {};

TEST_P(OutputTest, TheMapListsAreThoseOfAPlainRun) {
  const Way& way = GetParam();
#ifdef MAPSCAN_SANITIZED
  if (way.stack)
    GTEST_SKIP() << "a sanitizer's runtime needs more stack than the run";
#endif
  for (bool one_core : {true, false}) {
    SCOPED_TRACE(one_core ? "one core" : "all cores");
    TempTree tree;
    output_tree(tree);
    const Seen plain = run_plain(tree, Out::file, {.one_core = one_core});
    ASSERT_EQ(plain.status, 0) << plain.err;
    ASSERT_GT(plain.out.size(), std::size_t{100} << 10);
    ASSERT_GT(plain.lists.at("big/maps.lst").size(), file_limit);
    remove_lists(tree);

    Launch how{
        .one_core = one_core, .file_size = way.file_size, .stack = way.stack};
    const Seen seen = way.terminal ? run_at_terminal(tree, way.out, how)
                                   : run_plain(tree, way.out, how);
    ASSERT_EQ(seen.signal, 0) << "killed by signal " << seen.signal;
    if (way.terminal) {
      // Nothing is drawn there: the lines went where the output went.
      EXPECT_TRUE(same(seen.screen, ""));
      EXPECT_TRUE(seen.mode_restored);
    }
    switch (way.out) {
      case Out::file:
      case Out::pipe:
        if (way.file_size) break;
        EXPECT_EQ(seen.status, plain.status) << seen.err;
        EXPECT_TRUE(same(seen.out, plain.out));
        EXPECT_EQ(seen.err, "");
        break;
      case Out::pipe_left_after_one_line:
        // Its leaving is no failure: no word of it, the run's own status.
        EXPECT_EQ(seen.status, plain.status);
        EXPECT_TRUE(
            same(seen.out, plain.out.substr(0, plain.out.find('\n') + 1)));
        EXPECT_EQ(seen.err, "");
        break;
      case Out::closed:
      case Out::full:
        EXPECT_EQ(seen.status, 1);
        EXPECT_EQ(seen.err,
                  std::string("mapscan: error writing standard output: ") +
                      std::strerror(way.out == Out::full ? ENOSPC : EBADF) +
                      "\n");
        break;
    }
    if (way.file_size) {
      // The one list past the limit fails as on a full disk: "fehler", the
      // run goes on, and it holds what fitted of its lines. Standard error
      // says which list and why, once, however many lines failed.
      EXPECT_EQ(seen.status, 1);
      EXPECT_NE(seen.out.find("fehler\n"), std::string::npos);
      EXPECT_TRUE(seen.out.ends_with("Programmende\nend\n")) << seen.err;
      EXPECT_EQ(seen.err, "mapscan: big/maps.lst: " +
                              std::string(std::strerror(EFBIG)) + "\n");
      auto cut = seen.lists;
      const std::string& big = cut.at("big/maps.lst");
      EXPECT_LE(big.size(), file_limit);
      EXPECT_TRUE(plain.lists.at("big/maps.lst").starts_with(big));
      cut.erase("big/maps.lst");
      auto whole = plain.lists;
      whole.erase("big/maps.lst");
      EXPECT_TRUE(same(cut, whole));
    } else {
      EXPECT_TRUE(same(seen.lists, plain.lists));
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Ways, OutputTest, ::testing::ValuesIn(ways),
                         [](const auto& way) {
                           std::string name;
                           for (char c : std::string(way.param.name))
                             if (std::isalnum(static_cast<unsigned char>(c)))
                               name += c;
                           return name;
                         });

// Esc at a terminal while the lines go to a file: read from the terminal
// all the same, the run ends with "Programmende", what was written stays,
// and the terminal's mode is given back.
TEST(OutputEsc, EscAtTheTerminalEndsARunWhoseOutputIsAFile) {
  for (bool one_core : {true, false}) {
    SCOPED_TRACE(one_core ? "one core" : "all cores");
    TempTree tree;
    tree.file("A/PAK0.PAK", worldspawn("first", "First"));
    // Far longer than any test waits.
    tree.file("B/PAK0.PAK", many_entries("b", 2'000'000));
    tree.file("C/PAK0.PAK", worldspawn("never", "Not reached"));
    // Mid-run: B's list has its first lines.
    const Seen seen =
        run_at_terminal(tree, Out::file, {.one_core = one_core},
                        [&] { return tree.read("B/maps.lst").size() > 100; });
    ASSERT_EQ(seen.signal, 0);
    EXPECT_EQ(seen.status, 0) << seen.err;
    EXPECT_TRUE(same(seen.screen, ""));
    EXPECT_FALSE(seen.mode_kept_mid_run);  // keys taken one by one
    EXPECT_TRUE(seen.mode_restored);
    // The lines as far as they went, then the end by Esc, at the cursor
    // (Esc may come between a name and its title).
    ASSERT_TRUE(seen.out.ends_with("Programmende\n"))
        << ::testing::PrintToString(seen.out.substr(
               seen.out.size() - std::min<std::size_t>(seen.out.size(), 80)));
    EXPECT_NE(seen.out.find("wait...\nfirst \"First\"\nb0 \"\"\nb1 \"\"\n"),
              std::string::npos);
    EXPECT_EQ(seen.out.find("end\n"), std::string::npos);
    EXPECT_EQ(seen.lists.at("A/maps.lst"), "first \"First\"\r\n");
    const std::string& b = seen.lists.at("B/maps.lst");
    EXPECT_TRUE(b.starts_with("b0 \"\"\r\n"));
    EXPECT_EQ(b.find("b1999999 "), std::string::npos);
    // Every line shown whole is in B's list, in order: the list is written
    // before the line is shown.
    const std::string from = "first \"First\"\n";
    std::string shown = seen.out.substr(seen.out.find(from) + from.size());
    shown.erase(shown.rfind('\n', shown.size() - 2) + 1);
    std::string written;
    for (char c : b)
      if (c != '\r') written += c;
    EXPECT_TRUE(written.starts_with(shown))
        << shown.size() << " bytes shown, " << written.size() << " written";
    EXPECT_FALSE(seen.lists.count("C/maps.lst"));
  }
}

// Into a pipe the terminal is left alone: the reader may be a pager that
// reads its keys there and keeps its own mode. Its mode is never changed,
// and an Esc typed is not taken: the run goes on to its end.
TEST(OutputEsc, APipeLeavesTheTerminalToItsReader) {
  for (bool one_core : {true, false}) {
    SCOPED_TRACE(one_core ? "one core" : "all cores");
    TempTree tree;
    tree.file("A/PAK0.PAK", worldspawn("first", "First"));
    tree.file("B/PAK0.PAK", many_entries("b", 500'000));
    const Seen seen =
        run_at_terminal(tree, Out::pipe, {.one_core = one_core},
                        [&] { return tree.read("B/maps.lst").size() > 100; });
    ASSERT_EQ(seen.signal, 0);
    EXPECT_EQ(seen.status, 0) << seen.err;
    EXPECT_TRUE(seen.mode_kept_mid_run);
    EXPECT_TRUE(seen.mode_restored);
    EXPECT_TRUE(seen.out.ends_with("b499999 \"\"\nProgrammende\nend\n"));
    EXPECT_TRUE(seen.lists.at("B/maps.lst").ends_with("b499999 \"\"\r\n"));
  }
}

}  // namespace
}  // namespace mapscan::testing
