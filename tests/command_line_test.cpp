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
  Ran help = run(tree.root(), "--help");
  EXPECT_EQ(help.status, 0);
  EXPECT_NE(help.out.find("Usage: mapscan"), std::string::npos);
  EXPECT_NE(help.out.find("maps.lst"), std::string::npos);
  Ran version = run(tree.root(), "--version");
  EXPECT_EQ(version.status, 0);
  EXPECT_EQ(version.out.rfind("mapscan ", 0), 0u);
  EXPECT_TRUE(fs::is_empty(tree.root()));
}

TEST(CommandLine, AnyOtherArgumentIsRefusedAndNothingIsWritten) {
  TempTree tree;
  tree.dir("somedir");
  for (const char* args : {"somedir", "--bogus", "-h", "--help extra", "."}) {
    Ran r = run(tree.root(), args);
    EXPECT_EQ(r.status, 2) << args;
    EXPECT_NE(r.err.find("takes no arguments"), std::string::npos) << args;
    EXPECT_NE(r.err.find("Usage: mapscan"), std::string::npos) << args;
    EXPECT_EQ(r.out, "") << args;
    EXPECT_FALSE(tree.exists("maps.lst")) << args;
    EXPECT_FALSE(tree.exists("somedir/maps.lst")) << args;
  }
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
