// The program as a command: its arguments, its output without a terminal,
// its exit statuses.
#include <gtest/gtest.h>

#include "support/archive.h"
#include "support/command.h"

namespace mapscan::testing {
namespace {

Ran run(const fs::path& dir, const std::string& args) {
  return run_command(dir, args);
}

TEST(CommandLine, HelpAndVersionTouchNothing) {
  TempTree tree;
  for (const char* args : {"--help", "-h"}) {
    Ran help = run(tree.root(), args);
    EXPECT_EQ(help.status, 0) << args;
    EXPECT_EQ(help.out.rfind("Usage: mapscan [OPTION]\n", 0), 0u) << args;
    for (const char* part : {"maps.lst", "-V, --version",
                             "Exit status:", "--no-cache", "~/.cache/mapscan/"})
      EXPECT_NE(help.out.find(part), std::string::npos) << args << part;
    EXPECT_EQ(help.err, "") << args;
  }
  for (const char* args : {"--version", "-V"}) {
    Ran version = run(tree.root(), args);
    EXPECT_EQ(version.status, 0) << args;
    EXPECT_EQ(version.out.rfind("mapscan ", 0), 0u) << args;
  }
  EXPECT_TRUE(fs::is_empty(tree.root()));
}

TEST(CommandLine, AnyOtherArgumentIsRefusedAndNothingIsWritten) {
  TempTree tree;
  tree.dir("somedir");
  for (const char* args :
       {"somedir", "--bogus", "-x", "--help extra", "-h -V", ".",
        "--no-cache somedir", "--no-cache --no-cache", "--no-cach"}) {
    Ran r = run(tree.root(), args);
    EXPECT_EQ(r.status, 2) << args;
    EXPECT_EQ(r.err.substr(r.err.find('\n') + 1),
              "Try 'mapscan --help' for more information.\n")
        << args;
    EXPECT_NE(r.err.find("takes no arguments"), std::string::npos) << args;
    EXPECT_EQ(r.out, "") << args;
    EXPECT_FALSE(tree.exists("maps.lst")) << args;
    EXPECT_FALSE(tree.exists("somedir/maps.lst")) << args;
  }
}

// Lines that cannot be written are an error, said on standard error; the
// map lists are written all the same.
TEST(CommandLine, AStandardOutputThatCannotBeWrittenIsAnError) {
  TempTree tree;
  tree.file("PAK0.PAK", worldspawn("lv11", "Ember"));
  for (const char* args : {"--version", "--help", ""}) {
    Ran r = run_command(tree.root(), args, "", "/dev/full");
    EXPECT_EQ(r.status, 1) << args;
    EXPECT_EQ(r.err,
              "mapscan: error writing standard output: No space left on "
              "device\n")
        << args;
  }
  EXPECT_EQ(tree.read("maps.lst"), "lv11 \"Ember\"\r\n");
}

TEST(CommandLine, WithoutATerminalTheLinesGoToStandardOutput) {
  TempTree tree;
  tree.file("PAK0.PAK", worldspawn("lv11", "Ember"));
  Ran ok = run(tree.root(), "");
  EXPECT_EQ(ok.status, 0);
  EXPECT_EQ(ok.out.substr(ok.out.find("Bitte")),
            "Bitte Warten...\nwait...\nlv11 \"Ember\"\nProgrammende\nend\n");
  // A failure makes status 1: here a maps.lst that is a link.
  tree.dir("sub");
  fs::create_symlink(tree.path("PAK0.PAK"), tree.path("sub/maps.lst"));
  Ran failed = run(tree.root(), "");
  EXPECT_EQ(failed.status, 1);
  EXPECT_NE(failed.out.find("fehler\n"), std::string::npos);
  EXPECT_EQ(tree.read("PAK0.PAK"), worldspawn("lv11", "Ember"));
}

}  // namespace
}  // namespace mapscan::testing
