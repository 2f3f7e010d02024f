// The step runner and the error policies, on a toy program of four steps.
#include <gtest/gtest.h>

#include <vector>

#include "run/step_runner.h"
#include "support/harness.h"

namespace mapscan::testing {
namespace {

constexpr int T1 = 1001, T2 = 1002, T3 = 1003, T4 = 1004;

struct Toy {
  WorkingDirectory& p;
  std::vector<int> done;        // the steps that ran to their end
  int failing = 0;              // this step fails...
  int failures = 0;             // ...this many times
  int number = err::device_io;  // ...with this error number
  int also = 0;                 // this step fails once the same way
  void work(int location) {
    if (location == failing && failures > 0) {
      --failures;
      fail(number);
    }
    if (location == also) {
      also = 0;
      fail(number);
    }
    done.push_back(location);
  }
};

Next t1(Toy& t) {
  t.work(T1);
  return Next::follow();
}
Next t2(Toy& t) {
  t.work(T2);
  return Next::follow();
}
Next t3(Toy& t) {
  t.work(T3);
  return Next::follow();
}
Next t4(Toy& t) {
  t.work(T4);
  return Next::leave();
}
constexpr Step<Toy> toy[] = {{T1, t1}, {T2, t2}, {T3, t3}, {T4, t4}};

struct Outcome {
  int status;
  std::vector<int> done;
  std::string console;  // with the line end of the end
  std::string errors;   // what was said on standard error
  // For each line said there, how much of the console was out before it.
  std::vector<std::size_t> said_after;
};

// Standard error, and where the console stood at each line.
class SaidAfter final : public ErrorOutput {
 public:
  explicit SaidAfter(const RecordingConsole& console) : console_(console) {}
  void write_line(std::string_view line) override {
    lines_.append(line);
    lines_ += '\n';
    after_.push_back(console_.text().size());
  }
  std::string lines_;
  std::vector<std::size_t> after_;

 private:
  const RecordingConsole& console_;
};

// Runs the toy program under `policy`.
Outcome run_toy(const ErrorPolicy& policy, int failing, int failures,
                Keyboard* keys = nullptr, bool open_a_file = false,
                long failing_close = 0, int number = err::device_io,
                int also = 0) {
  MemoryTree tree;
  MemoryDisk real(tree);
  FaultyDisk disk(real);
  if (failing_close)
    disk.fail(
        {.op = Op::close, .nth = failing_close, .number = err::disk_full});
  WorkingDirectory directory(disk);
  RecordingConsole console;
  NoKeyboard none;
  Keyboard& keyboard = keys ? *keys : none;
  keyboard.enable_escape_trap();
  SaidAfter errors(console);
  StepRunner steps(directory, console, keyboard, &errors);
  Toy t{directory, {}, failing, failures, number, also};
  if (open_a_file) directory.open_output(2, "toy.lst");
  int status = steps.run([&] {
    steps.install(&policy);
    steps.run_program<Toy>(toy, t, T1);
  });
  return {status, t.done, console.text(), errors.lines_, errors.after_};
}

TEST(StepRunner, APolicyResumesWhereItSays) {
  const ErrorPolicy next_in_order = {.prints_fehler = true};
  const ErrorPolicy to_the_last = {.resume_at = T4};
  struct Case {
    const char* what;
    const ErrorPolicy& policy;
    int failing;
    std::vector<int> done;
    std::string console;
    int status;
    std::string errors;
  } cases[] = {
      {"no failure",
       next_in_order,
       0,
       {T1, T2, T3, T4},
       "Programmende\nend\n",
       0,
       ""},
      {"at the next step",
       next_in_order,
       T2,
       {T1, T3, T4},
       "fehler\nProgrammende\nend\n",
       1,
       "mapscan: .: device I/O error\n"},
      {"at a named step, silently",
       to_the_last,
       T2,
       {T1, T4},
       "Programmende\nend\n",
       0,
       ""},
  };
  for (const Case& c : cases) {
    Outcome o = run_toy(c.policy, c.failing, 1);
    EXPECT_EQ(o.done, c.done) << c.what;
    EXPECT_EQ(o.console, c.console) << c.what;
    EXPECT_EQ(o.status, c.status) << c.what;
    EXPECT_EQ(o.errors, c.errors) << c.what;
  }
  // Said after its "fehler", once the console has it out.
  EXPECT_EQ(run_toy(next_in_order, T2, 1).said_after,
            std::vector<std::size_t>{7});
}

// A failure said once per path and reason: the same again is not said,
// another reason is.
TEST(StepRunner, TheSameFailureAgainIsSaidOnce) {
  const ErrorPolicy next_in_order = {.prints_fehler = true};
  Outcome o =
      run_toy(next_in_order, T2, 1, nullptr, false, 0, err::device_io, T3);
  EXPECT_EQ(o.console, "fehler\nfehler\nProgrammende\nend\n");
  EXPECT_EQ(o.errors, "mapscan: .: device I/O error\n");
  EXPECT_EQ(o.status, 1);
}

// A path's control bytes are shown, not sent: C0, DEL, and the C1 codes a
// UTF-8 terminal takes as controls too (U+009B is a CSI); other UTF-8, and
// bytes that are none, go as they are.
TEST(FailureMessages, NoNameActsOnTheTerminal) {
  struct Case {
    const char* path;
    const char* shown;
  };
  for (const Case& c : {
           Case{"base/maps.lst", "base/maps.lst"},
           Case{"new\nline/\x1b[2J", "new\\x0aline/\\x1b[2J"},
           Case{"del\x7f", "del\\x7f"},
           Case{"csi\xc2\x9b"
                "2J/\xc2\x85",
                "csi\\xc2\\x9b2J/\\xc2\\x85"},
           Case{"caf\xc3\xa9/\xc2\xa0/\xc2", "caf\xc3\xa9/\xc2\xa0/\xc2"},
           Case{"odd\xff\x9b", "odd\xff\x9b"},
       })
    EXPECT_EQ(failure_line(Failure{err::device_io}, c.path),
              std::string("mapscan: ") + c.shown + ": device I/O error")
        << c.path;
}

TEST(StepRunner, ASilentFailureTheProgramCountsSetsTheExitStatus) {
  const int counted[] = {T3};
  const int passed_by[] = {err::path_not_found};
  const ErrorPolicy by_step = {.counted = counted};
  const ErrorPolicy by_number = {
      .counted = counted, .counts_silent = true, .passes_by = passed_by};
  struct Case {
    const char* what;
    const ErrorPolicy& policy;
    int failing, number, status;
  };
  const Case cases[] = {
      {"a step not counted", by_step, T2, err::device_io, 0},
      {"a counted step", by_step, T3, err::device_io, 1},
      {"a number passed by", by_number, T2, err::path_not_found, 0},
      {"any other number", by_number, T2, err::too_many_files, 1},
      {"a number passed by, at a counted step", by_number, T3,
       err::path_not_found, 1},
  };
  for (const Case& c : cases) {
    Outcome o = run_toy(c.policy, c.failing, 1, nullptr, false, 0, c.number);
    EXPECT_EQ(o.console, "Programmende\nend\n") << c.what;
    EXPECT_EQ(o.status, c.status) << c.what;
    // Said exactly when counted.
    EXPECT_EQ(o.errors.empty(), c.status == 0) << c.what << o.errors;
  }
}

TEST(StepRunner, AStepThatFailsAgainBeforeAnyProgressEndsTheRun) {
  const int again[] = {T2};
  const int progress[] = {T1};
  // T2 resumes at itself: without the guard it would fail for ever.
  const ErrorPolicy policy = {
      .resume_at = T2, .unrepeatable = again, .progress = progress};
  Outcome o = run_toy(policy, T2, 1000);
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(o.done, std::vector<int>{T1});
  EXPECT_EQ(o.console, "Error 57 at pgm-ctr: 1002\n");
  EXPECT_EQ(o.errors,
            "mapscan: .: device I/O error (Error 57 at pgm-ctr: 1002)\n");
  // Once it passes, the run goes on.
  o = run_toy(policy, T2, 1);
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.done, (std::vector<int>{T1, T2, T3, T4}));
}

TEST(StepRunner, AFailureWhileThePolicyClosesAllFilesIsFatal) {
  const ErrorPolicy policy = {.prints_fehler = true, .closes_all_files = true};
  Outcome o = run_toy(policy, T3, 1, nullptr, /*open_a_file=*/true,
                      /*failing_close=*/1);
  EXPECT_EQ(o.status, 2);
  EXPECT_EQ(o.done, (std::vector<int>{T1, T2}));
  EXPECT_EQ(o.console, "fehler\nError 61 at pgm-ctr: 399\n");
  // The file that failed to close is named; the fatal message follows the
  // console's, after its line end.
  EXPECT_EQ(o.errors,
            "mapscan: .: device I/O error\n"
            "mapscan: toy.lst: disk full (Error 61 at pgm-ctr: 399)\n");
  EXPECT_EQ(o.said_after, (std::vector<std::size_t>{7, o.console.size()}));
}

TEST(StepRunner, EscIsServicedAtTheStartOfAStep) {
  const ErrorPolicy policy = {};
  ScriptedKeyboard esc(T3);
  Outcome o = run_toy(policy, 0, 0, &esc);
  EXPECT_EQ(o.status, 0);
  EXPECT_EQ(o.done, (std::vector<int>{T1, T2}));
  EXPECT_EQ(o.console, "Programmende\n");
}

}  // namespace
}  // namespace mapscan::testing
