// The program on a pseudo-terminal: what the screen shows, the Esc key,
// and the terminal given back as it was, however the run ends.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <optional>

#include "support/archive.h"
#include "support/own_cache_home.h"
#include "support/pty_run.h"
#include "support/temp_tree.h"

namespace mapscan::testing {
namespace {

const fs::path mapscan_binary = MAPSCAN_BINARY;
const std::string hide_cursor = "\x1b[?25l";
const std::string show_cursor = "\x1b[?25h";
const std::string grey_on_black = "\x1b[0;37;40m";
const std::string reset_colours = "\x1b[0m";

class TerminalTest : public ::testing::Test {
 protected:
  TempTree tree;
  // A run that takes seconds (`entries` lines of B's), or far longer than
  // any test waits.
  static constexpr std::size_t endless = 2'000'000;
  void long_run(std::size_t entries) {
    tree.file("A/PAK0.PAK", worldspawn("first", "First"));
    tree.file("B/PAK0.PAK", many_entries("b", entries));
  }
  // B's map list holds a beginning of its lines, not all: the run stopped
  // in it (maybe within a line, Esc met between its name and its title).
  static void stopped_in_b(const TempTree& t, std::size_t entries) {
    const std::string b = t.read("B/maps.lst");
    EXPECT_EQ(b.find("b" + std::to_string(entries - 1) + " \""),
              std::string::npos);
    std::string lines;
    for (std::size_t i = 0; lines.size() < b.size(); ++i)
      lines += "b" + std::to_string(i) + " \"\"\r\n";
    EXPECT_TRUE(lines.starts_with(b)) << b.substr(0, 80);
  }
  // Cursor shown, colours reset and the terminal's mode as before.
  static bool ends_cleanly(const PtyRun& run) {
    const std::string& out = run.output();
    return out.rfind(show_cursor) != std::string::npos &&
           out.rfind(show_cursor) > out.rfind(hide_cursor) &&
           out.rfind(reset_colours) != std::string::npos &&
           out.rfind(reset_colours) > out.rfind(grey_on_black) &&
           run.mode_restored();
  }
};

TEST_F(TerminalTest, NormalRunShowsBannerEntriesAndEnd) {
  tree.file("PAK0.PAK",
            filler(1000) + worldspawn("lv11", "Lan\x1b[31mtern\x07\r\x80"));
  PtyRun run(mapscan_binary, tree.root());
  int status = run.finish();
  ASSERT_TRUE(WIFEXITED(status)) << run.output();
  EXPECT_EQ(WEXITSTATUS(status), 0);
  const std::string& out = run.output();
  EXPECT_NE(out.find("Bitte Warten...\r\nwait...\r\n"), std::string::npos);
  // The title's control bytes are shown as glyphs, never obeyed.
  EXPECT_NE(out.find("lv11 \"Lan\xe2\x86\x90[31mtern\xe2\x80\xa2\xe2\x99\xaa"
                     "\xc3\x87\"\r\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(out.find("\x1b[31m"), std::string::npos);
  EXPECT_EQ(out.find('\x07'), std::string::npos);
  EXPECT_NE(out.find("Programmende\r\nend\r\n"), std::string::npos);
  EXPECT_TRUE(ends_cleanly(run));
}

// NO_COLOR takes the colours away and a dumb terminal every control
// sequence; the lines are the same, and so is the terminal's mode after.
TEST_F(TerminalTest, NoColorAndADumbTerminalGetNoCodesTheyDoNotWant) {
  tree.file("PAK0.PAK", worldspawn("lv11", "Ember"));
  const std::string lines =
      "Bitte Warten...\r\nwait...\r\nlv11 \"Ember\"\r\nProgrammende\r\n"
      "end\r\n";
  const std::string all =
      hide_cursor + grey_on_black + reset_colours + show_cursor;
  const std::string cursor = hide_cursor + show_cursor;
  const struct {
    const char* term;
    std::optional<std::string> no_color;
    std::string codes;  // every control sequence sent, in order
  } cases[] = {
      {"xterm", std::nullopt, all}, {"xterm", "", all},
      {"xterm", "1", cursor},       {"linux", "yes", cursor},
      {"dumb", std::nullopt, ""},   {"dumb", "1", ""},
  };
  for (const auto& c : cases) {
    fs::remove(tree.path("maps.lst"));
    PtyRun run(mapscan_binary, tree.root(),
               {.term = c.term, .no_color = c.no_color});
    int status = run.finish();
    const std::string label =
        std::string(c.term) + " NO_COLOR=" + c.no_color.value_or("(unset)");
    ASSERT_TRUE(WIFEXITED(status)) << label;
    EXPECT_EQ(WEXITSTATUS(status), 0) << label;
    std::string codes, text;
    const std::string& out = run.output();
    for (std::size_t at = 0; at < out.size();) {
      std::size_t end = at;
      if (out[at] == '\x1b') {
        end = out.find_first_of("lhm", at) + 1;
        codes += out.substr(at, end - at);
      } else {
        text += out[at];
        ++end;
      }
      at = end;
    }
    EXPECT_EQ(codes, c.codes) << label;
    EXPECT_EQ(text.substr(text.find("Bitte")), lines) << label;
    EXPECT_TRUE(run.mode_restored()) << label;
    EXPECT_EQ(tree.read("maps.lst"), "lv11 \"Ember\"\r\n") << label;
  }
}

TEST_F(TerminalTest, EscInAnyShiftStateEndsALongRun) {
  for (const char* key : {"\x1b", "\x1b\x1b", "\x1b[27;2;27~", "\x1b[27;5u"}) {
    TempTree t;
    t.file("A/PAK0.PAK", worldspawn("first", "First"));
    // Archives that take minutes to scan, so that a thread still searching
    // one (the scan's, or one further on) would keep the run alive past
    // the time allowed.
    t.file("B/PAK0.PAK", many_entries("b", endless));
    t.file("C/PAK0.PAK", many_entries("c", endless));
    PtyRun run(mapscan_binary, t.root());
    ASSERT_TRUE(run.wait_for("first \"First\"\r\n")) << run.output();
    run.type(key);
    int status = run.finish(20000);
    ASSERT_TRUE(WIFEXITED(status)) << run.output();
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_NE(run.output().find("Programmende\r\n"), std::string::npos);
    EXPECT_EQ(run.output().find("end\r\n"), std::string::npos);
    EXPECT_TRUE(ends_cleanly(run));
    EXPECT_EQ(t.read("A/maps.lst"), "first \"First\"\r\n");
    stopped_in_b(t, endless);
    EXPECT_FALSE(t.exists("C/maps.lst"));
  }
}

TEST_F(TerminalTest, WrapFollowsTheTerminalWhenItIsResized) {
  tree.file("A/PAK0.PAK", worldspawn("first", "First"));
  tree.file("B/PAK0.PAK",
            many_entries("b", 300'000) + worldspawn(std::string(40, 'n'), "T"));
  PtyRun run(mapscan_binary, tree.root());
  ASSERT_TRUE(run.wait_for("first \"First\"\r\n"));
  run.resize(30);
  int status = run.finish();
  ASSERT_TRUE(WIFEXITED(status));
  // The 42 bytes of name, space and quote do not fit in a row of 30: the
  // cursor moves on after the 30th.
  EXPECT_NE(run.output().find(std::string(30, 'n') + "\r\n" +
                              std::string(10, 'n') + " \""),
            std::string::npos)
      << run.output();
}

TEST_F(TerminalTest, ArrowKeyDoesNotEndTheRun) {
  long_run(100'000);
  PtyRun run(mapscan_binary, tree.root());
  ASSERT_TRUE(run.wait_for("wait...\r\n"));
  run.type("\x1b[A");
  run.type("\x1bOB");
  int status = run.finish();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_NE(run.output().find("Programmende\r\nend\r\n"), std::string::npos);
  EXPECT_TRUE(ends_cleanly(run));
}

TEST_F(TerminalTest, CtrlCGivesTheTerminalBack) {
  long_run(endless);
  PtyRun run(mapscan_binary, tree.root());
  ASSERT_TRUE(run.wait_for("first \"First\"\r\n"));
  run.type("\x03");
  int status = run.finish(20000);
  ASSERT_TRUE(WIFSIGNALED(status)) << run.output();
  EXPECT_EQ(WTERMSIG(status), SIGINT);
  EXPECT_TRUE(ends_cleanly(run));
}

// Here no shell with job control is above the program, so Ctrl-Z cannot
// stop it (the tmux test stops and continues it for real): the terminal is
// given back and taken again, and the run goes on.
TEST_F(TerminalTest, CtrlZThatCannotStopTheRunLeavesItWorking) {
  long_run(endless);
  PtyRun run(mapscan_binary, tree.root());
  ASSERT_TRUE(run.wait_for("first \"First\"\r\n"));
  std::size_t before = run.output().size();
  run.type("\x1a");
  // Given back, then taken again.
  ASSERT_TRUE(run.wait_for(show_cursor + hide_cursor, 5000)) << run.output();
  EXPECT_GT(run.output().rfind(show_cursor + hide_cursor), before);
  run.type("\x1b");
  int status = run.finish(20000);
  ASSERT_TRUE(WIFEXITED(status)) << run.output();
  EXPECT_EQ(WEXITSTATUS(status), 0);
  EXPECT_NE(run.output().find("Programmende\r\n"), std::string::npos);
  EXPECT_TRUE(ends_cleanly(run));
}

TEST_F(TerminalTest, FatalEndShowsTheMessageAndGivesTheTerminalBack) {
  fs::path gone = tree.dir("gone");
  PtyRun run(mapscan_binary, gone, {.remove_dir_first = true});
  int status = run.finish();
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 2);
  EXPECT_NE(run.output().find("Error 76 at pgm-ctr: 101\r\n"),
            std::string::npos)
      << run.output();
  EXPECT_TRUE(ends_cleanly(run));
}

}  // namespace
}  // namespace mapscan::testing
