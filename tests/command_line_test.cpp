// The program as a command: its arguments, its output without a terminal,
// its exit statuses.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>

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

// Read as GNU's getopt reads them; the message names the argument at fault.
TEST(CommandLine, AnyOtherArgumentIsRefusedAndNothingIsWritten) {
  TempTree tree;
  tree.dir("somedir");
  const std::string extra = " (it works on the current directory)";
  const struct {
    const char* args;
    std::string says;
  } cases[] = {
      {"somedir", "extra operand 'somedir'" + extra},
      {".", "extra operand '.'" + extra},
      {"-", "extra operand '-'" + extra},
      {"--no-cache somedir", "extra operand 'somedir'" + extra},
      {"--help extra", "extra operand 'extra'" + extra},
      {"-- --help", "extra operand '--help'" + extra},
      {"--bogus", "unrecognized option '--bogus'"},
      {"--help --bogus", "unrecognized option '--bogus'"},
      {"--no-cache --bogus", "unrecognized option '--bogus'"},
      {"somedir --bogus", "unrecognized option '--bogus'"},
      {"--no-cach", "unrecognized option '--no-cach'"},
      {"--help=yes", "option '--help' doesn't allow an argument"},
      {"--no-cache=1", "option '--no-cache' doesn't allow an argument"},
      {"-x", "invalid option -- 'x'"},
      {"-hx", "invalid option -- 'x'"},
  };
  for (const auto& c : cases) {
    Ran r = run(tree.root(), c.args);
    EXPECT_EQ(r.status, 2) << c.args;
    EXPECT_EQ(r.err, "mapscan: " + c.says +
                         "\nTry 'mapscan --help' for more information.\n")
        << c.args;
    EXPECT_EQ(r.out, "") << c.args;
    EXPECT_FALSE(tree.exists("maps.lst")) << c.args;
    EXPECT_FALSE(tree.exists("somedir/maps.lst")) << c.args;
  }
}

// "--" ends the options, one given twice counts once, and of --help and
// --version the first is answered.
TEST(CommandLine, OptionsAreTakenAsGetoptTakesThem) {
  TempTree tree;
  tree.file("PAK0.PAK", worldspawn("lv11", "Ember"));
  const std::string lines =
      "Bitte Warten...\nwait...\nlv11 \"Ember\"\nProgrammende\nend\n";
  for (const char* args :
       {"--", "--no-cache --no-cache", "-- ", "--no-cache --"}) {
    fs::remove(tree.path("maps.lst"));
    Ran r = run(tree.root(), args);
    EXPECT_EQ(r.status, 0) << args;
    EXPECT_EQ(r.err, "") << args;
    EXPECT_EQ(r.out.substr(r.out.find("Bitte")), lines) << args;
    EXPECT_EQ(tree.read("maps.lst"), "lv11 \"Ember\"\r\n") << args;
  }
  fs::remove(tree.path("maps.lst"));
  const Ran help = run(tree.root(), "--help");
  const Ran version = run(tree.root(), "--version");
  for (const char* args : {"--help --help", "-h -V", "-hV", "--help -V",
                           "--no-cache -h", "-h --"}) {
    Ran r = run(tree.root(), args);
    EXPECT_EQ(r.status, 0) << args;
    EXPECT_EQ(r.out, help.out) << args;
    EXPECT_EQ(r.err, "") << args;
  }
  for (const char* args : {"-V -h", "--version --help", "-VV"}) {
    Ran r = run(tree.root(), args);
    EXPECT_EQ(r.status, 0) << args;
    EXPECT_EQ(r.out, version.out) << args;
  }
  EXPECT_FALSE(tree.exists("maps.lst"));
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

// Permissions do not hold for root: then the tree becomes nobody's and the
// run is nobody's. The prefix that runs the program so.
std::string as_owner_of(const TempTree& tree) {
  if (::geteuid() != 0) return "";
  const std::string chown = "chown -R nobody '" + tree.root().string() + "'";
  if (std::system(chown.c_str()) != 0) return "false";
  return "setpriv --reuid=nobody --regid=nogroup --clear-groups";
}

// Standard output from "Bitte Warten..." on: the banner's first line names
// the version.
std::string lines_of(const std::string& out) {
  return out.substr(std::min(out.find("Bitte"), out.size()));
}

// Each failure is said on standard error, once per file and reason, with
// its path from the start directory and why; the console's lines stay.
TEST(CommandLine, EveryFailureSaysWhereAndWhyOnce) {
  struct Case {
    const char* name;
    void (*make)(const TempTree&);
    const char* err;
  };
  const Case cases[] = {
      {"a map list that is a link, two archives",
       [](const TempTree& t) {
         t.file("addon_a/PAK0.PAK", worldspawn("lv11", "Ember"));
         t.file("addon_a/PAK1.PAK", worldspawn("lv12", "Ash"));
         t.file("kept.txt", "kept\n");
         fs::create_symlink("../kept.txt", t.path("addon_a/maps.lst"));
       },
       "mapscan: addon_a/maps.lst: is a symbolic link, not written\n"},
      {"a map list that is a directory",
       [](const TempTree& t) {
         t.file("base/PAK0.PAK", worldspawn("lv11", "Ember"));
         t.dir("base/maps.lst");
       },
       "mapscan: base/maps.lst: is a directory, not written\n"},
      {"a map list linked from elsewhere",
       [](const TempTree& t) {
         t.file("base/PAK0.PAK", worldspawn("lv11", "Ember"));
         t.file("base/maps.lst", "lv11 \"Ember\"\r\n");
         fs::create_hard_link(t.path("base/maps.lst"), t.path("other.lst"));
       },
       "mapscan: base/maps.lst: has other hard links, not written\n"},
      {"control bytes in a name",
       [](const TempTree& t) {
         t.file("new\nline/PAK0.PAK", worldspawn("lv11", "Ember"));
         fs::create_symlink("PAK0.PAK", t.path("new\nline/maps.lst"));
       },
       "mapscan: new\\x0aline/maps.lst: is a symbolic link, not written\n"},
  };
  for (const Case& c : cases) {
    TempTree tree;
    c.make(tree);
    const Ran r = run(tree.root(), "");
    EXPECT_EQ(r.status, 1) << c.name;
    EXPECT_EQ(r.err, c.err) << c.name;
    EXPECT_NE(r.out.find("fehler\n"), std::string::npos) << c.name;
    EXPECT_TRUE(r.out.ends_with("Programmende\nend\n")) << c.name;
  }
}

// The "fehler" lines are those of the console as ever: for a map list
// that cannot be opened, S2's, then the first archive's writes and end,
// then two for each further archive (S10, C2); the message once.
TEST(CommandLine, AMapListThatIsALinkKeepsItsFehlerLines) {
  TempTree tree;
  tree.file("PAK0.PAK", worldspawn("lv11", "Ember"));
  tree.file("PAK1.PAK", worldspawn("lv12", "Ash"));
  fs::create_symlink("PAK0.PAK", tree.path("maps.lst"));
  const Ran r = run(tree.root(), "");
  EXPECT_EQ(lines_of(r.out),
            "Bitte Warten...\nwait...\nfehler\nfehler\nlv11 \"fehler\n"
            "Ember\"\nfehler\nfehler\nfehler\nProgrammende\nend\n");
  EXPECT_EQ(r.err, "mapscan: maps.lst: is a symbolic link, not written\n");
}

// An archive the walk cannot read is said where the walk meets it, the
// same on one core as on all: a thread that searched ahead says nothing.
TEST(CommandLine, AnUnreadableArchiveIsSaidAsOnOneCore) {
  TempTree tree;
  tree.file("a/PAK0.PAK", worldspawn("lv11", "Ember"));
  tree.file("a/PAK1.PAK", filler(200000) + worldspawn("lv12", "Ash"));
  tree.file("b/PAK0.PAK", filler(200000) + worldspawn("lv13", "Slag"));
  fs::permissions(tree.path("a/PAK1.PAK"), fs::perms::none);
  const std::string as = as_owner_of(tree);
  const Ran all = run_command(tree.root(), "", as);
  const Ran one = run_command(tree.root(), "", "taskset -c 0 " + as);
  for (const Ran* r : {&all, &one}) {
    EXPECT_EQ(r->status, 1);
    EXPECT_EQ(r->err, "mapscan: a/PAK1.PAK: Permission denied\n");
    EXPECT_EQ(lines_of(r->out),
              "Bitte Warten...\nwait...\nlv11 \"Ember\"\nfehler\nfehler\n"
              "lv13 \"Slag\"\nProgrammende\nend\n");
  }
}

// The start directory removed under the shell: the console's fatal line,
// and on standard error what failed.
TEST(CommandLine, AStartDirectoryRemovedIsSaid) {
  TempTree tree;
  tree.dir("gone");
  const Ran r = run_command(tree.path("gone"), "",
                            "sh -c 'rmdir \"$PWD\" && exec \"$0\"'");
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.out, "Error 76 at pgm-ctr: 101\n");
  EXPECT_EQ(r.err,
            "mapscan: .: No such file or directory (Error 76 at pgm-ctr: "
            "101)\n");
}

// A start directory that may be searched but not read (mode 300): nothing
// can be listed, nothing written, and the run says why.
TEST(CommandLine, AStartDirectoryThatCannotBeReadIsSaid) {
  TempTree tree;
  tree.file("PAK0.PAK", worldspawn("lv11", "Ember"));
  const std::string as = as_owner_of(tree);
  fs::permissions(tree.root(), fs::perms::owner_write | fs::perms::owner_exec);
  const Ran r = run_command(tree.root(), "", as);
  fs::permissions(tree.root(), fs::perms::owner_all);
#if defined(O_PATH) && !defined(MAPSCAN_PORTABLE_FS)
  EXPECT_EQ(r.status, 1);
  EXPECT_EQ(r.err, "mapscan: .: Permission denied\n");
  EXPECT_EQ(lines_of(r.out), "Bitte Warten...\nwait...\nProgrammende\nend\n");
#else
  // Without O_PATH a directory is held only by reading it: the start cannot
  // be held at all, which is the fatal end, said as such.
  EXPECT_EQ(r.status, 2);
  EXPECT_EQ(r.err,
            "mapscan: .: Permission denied (Error 75 at pgm-ctr: 101)\n");
#endif
  EXPECT_FALSE(tree.exists("maps.lst"));
}

// Standard output is one of the map lists the walk writes: that list is
// refused (its "fehler", and the reason on standard error), so the lines
// are all that goes into it, after what it held (`>>`); every other list
// is written.
TEST(CommandLine, StandardOutputIsNeverWrittenAsAMapList) {
  struct Case {
    const char* list;
    const char* other;
    bool append;
  };
  for (const Case& c : {Case{"maps.lst", "sub/maps.lst", false},
                        Case{"sub/maps.lst", "maps.lst", false},
                        Case{"maps.lst", "sub/maps.lst", true}}) {
    TempTree tree;
    tree.file("PAK0.PAK", worldspawn("lv11", "Ember"));
    tree.file("sub/PAK0.PAK", worldspawn("lv12", "Ash"));
    const std::string old = "lv10 \"Old\"\r\n";
    tree.file(c.list, old);
    const Ran r =
        run_command(tree.root(), "", "", tree.path(c.list).string(), c.append);
    const std::string what = std::string(c.list) + (c.append ? " >>" : " >");
    EXPECT_EQ(r.status, 1) << what;
    EXPECT_EQ(r.err, "mapscan: " + std::string(c.list) +
                         ": is standard output, not written\n")
        << what;
    const std::string got = tree.read(c.list);
    const std::string kept = c.append ? old : "";
    ASSERT_TRUE(got.starts_with(kept + "mapscan ")) << what << got;
    EXPECT_TRUE(got.ends_with("fehler\nProgrammende\nend\n") ||
                got.ends_with("\nfehler\nlv11 \"Ember\"\nProgrammende\nend\n"))
        << what << got;
    EXPECT_EQ(got.find('\r', kept.size()), std::string::npos) << what;
    EXPECT_EQ(tree.read(c.other), std::string(c.other) == "maps.lst"
                                      ? "lv11 \"Ember\"\r\n"
                                      : "lv12 \"Ash\"\r\n")
        << what;
  }
}

// Standard error is one of the map lists: that list is refused as standard
// output's is, so that what is said is all it holds, after what it held
// (`2>>`), and is not written over by the list's lines.
TEST(CommandLine, StandardErrorIsNeverWrittenAsAMapList) {
  struct Case {
    const char* list;
    const char* other;
    const char* redirect;
  };
  for (const Case& c : {Case{"maps.lst", "sub/maps.lst", "2>"},
                        Case{"sub/maps.lst", "maps.lst", "2>"},
                        Case{"maps.lst", "sub/maps.lst", "2>>"}}) {
    TempTree tree;
    tree.file("PAK0.PAK", worldspawn("lv11", "Ember"));
    tree.file("sub/PAK0.PAK", worldspawn("lv12", "Ash"));
    const std::string old = "lv10 \"Old\"\r\n";
    tree.file(c.list, old);
    const std::string what = std::string(c.redirect) + c.list;
    const Ran r =
        run_command(tree.root(), "", "sh -c 'exec \"$0\" " + what + "'");
    EXPECT_EQ(r.status, 1) << what;
    EXPECT_NE(r.out.find("fehler\n"), std::string::npos) << what;
    EXPECT_EQ(tree.read(c.list), (std::string(c.redirect) == "2>>" ? old : "") +
                                     "mapscan: " + c.list +
                                     ": is standard error, not written\n")
        << what;
    EXPECT_EQ(tree.read(c.other), std::string(c.other) == "maps.lst"
                                      ? "lv11 \"Ember\"\r\n"
                                      : "lv12 \"Ash\"\r\n")
        << what;
  }
}

// Standard error closed, alone or with standard output: a file the run
// opens may take its descriptor, and what is said of a map list past the
// file-size limit must not be written into that list (nor into any).
TEST(CommandLine, WithStandardErrorClosedNothingSaidGoesIntoAFile) {
  std::string whole;
  for (int i = 0; i < 200; ++i) whole += "lv" + std::to_string(i) + " \"\"\r\n";
  for (const char* closed : {"2>&-", ">&- 2>&-"}) {
    for (const char* args : {"--no-cache", ""}) {
      const std::string what = std::string(closed) + " " + args;
      TempTree tree;
      tree.file("PAK0.PAK", many_entries("lv", 200));
      const Ran r = run_command(tree.root(), "",
                                std::string("sh -c 'ulimit -f 1 && exec "
                                            "\"$0\" ") +
                                    args + " " + closed + "'");
      // What fitted below the limit (one block), and nothing else.
      const std::string got = tree.read("maps.lst");
      EXPECT_EQ(r.status, 1) << what;
      EXPECT_GE(got.size(), std::size_t{512}) << what;
      EXPECT_TRUE(whole.starts_with(got)) << what << "\n" << got;
    }
  }
}

}  // namespace
}  // namespace mapscan::testing
