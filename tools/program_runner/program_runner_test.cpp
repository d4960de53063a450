// The runner as its callers lean on it: streams kept apart or merged, input
// fed while output is read, a clean start whatever this process holds, and
// a deadline that holds whatever the child does.
#include "program_runner.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <stdexcept>
#include <thread>

namespace {

using namespace std::chrono_literals;

RunOptions Plain() { return {.env = {{"PATH", "/usr/bin:/bin"}}}; }

TEST(ProgramRunner, CollectsWhatTheProgramPrintsAndHowItEnds) {
  const std::string script = "printf out; printf err >&2; printf more; exit 3";
  struct Case {
    const char* name;
    std::vector<std::string> argv;
    RunOptions options;
    RunResult expected;
  } cases[] = {
      {"apart", {"sh", "-c", script}, Plain(), {.out = "outmore", .err = "err", .exitCode = 3}},
      {"merged",
       {"sh", "-c", script},
       {.env = Plain().env, .mergeStderr = true},
       {.out = "outerrmore", .err = "", .exitCode = 3}},
      {"discarded",
       {"sh", "-c", script},
       {.env = Plain().env, .discardOutput = true},
       {.out = "", .err = "", .exitCode = 3}},
      {"signal", {"sh", "-c", "kill -TERM $$"}, Plain(), {.signal = SIGTERM}},
      {"input", {"cat"}, {.env = Plain().env, .input = "key\n"}, {.out = "key\n", .exitCode = 0}},
      {"no input", {"cat"}, Plain(), {.out = "", .exitCode = 0}},
      {"whole environment", {"env"}, {.env = {{"A", "1"}}}, {.out = "A=1\n", .exitCode = 0}},
      {"directory", {"pwd"}, {.env = Plain().env, .cwd = "/usr"}, {.out = "/usr\n", .exitCode = 0}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    RunResult r = RunProgram(c.argv, c.options);
    EXPECT_EQ(r.out, c.expected.out);
    EXPECT_EQ(r.err, c.expected.err);
    EXPECT_EQ(r.exitCode, c.expected.exitCode);
    EXPECT_EQ(r.signal, c.expected.signal);
    EXPECT_FALSE(r.timedOut);
  }
}

// More input than a pipe holds, echoed back: writing it all before reading
// would stall both sides. A child that reads none of it must not take this
// process down with SIGPIPE.
TEST(ProgramRunner, FeedsInputWhileReadingOutput) {
  RunOptions options = Plain();
  options.input = std::string(1 << 20, 'k');
  options.timeout = 20s;
  RunResult echoed = RunProgram({"cat"}, options);
  EXPECT_FALSE(echoed.timedOut);
  EXPECT_EQ(echoed.out.size(), options.input.size());
  EXPECT_EQ(echoed.out, options.input);

  RunResult ignored = RunProgram({"true"}, options);
  EXPECT_FALSE(ignored.timedOut);
  EXPECT_EQ(ignored.exitCode, 0);
}

// The fake provider starts `wg` from threads that block signals and hold
// sockets; tests hold open files. None of it reaches the child.
TEST(ProgramRunner, TheChildStartsCleanWhateverThisProcessHolds) {
  const int leaked = open("/dev/null", O_RDONLY);  // deliberately not close-on-exec
  ASSERT_GE(leaked, 3);
  sigset_t blocked, before;
  sigemptyset(&blocked);
  sigaddset(&blocked, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &blocked, &before);
  struct sigaction ignore{}, old{};
  ignore.sa_handler = SIG_IGN;
  sigaction(SIGUSR1, &ignore, &old);

  RunResult r = RunProgram({"sh", "-c",
                            "[ -e /proc/$$/fd/" + std::to_string(leaked) +
                                " ] && echo inherited; kill -USR1 $$; echo survived"},
                           Plain());
  RunResult term = RunProgram({"sh", "-c", "kill -TERM $$; sleep 5; echo survived"}, Plain());

  sigaction(SIGUSR1, &old, nullptr);
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  close(leaked);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.signal, SIGUSR1);
  EXPECT_EQ(term.out, "");
  EXPECT_EQ(term.signal, SIGTERM);
}

TEST(ProgramRunner, TheDeadlineHolds) {
  RunOptions options = Plain();
  options.timeout = 300ms;
  auto start = std::chrono::steady_clock::now();
  RunResult slept = RunProgram({"sleep", "30"}, options);
  EXPECT_TRUE(slept.timedOut);
  EXPECT_EQ(slept.signal, SIGKILL);

  // Its output closed early, and it ignores the polite signal: Wait with
  // patience still comes back, and says the program had to be killed.
  options.timeout = 30s;
  RunningProgram daemon({"sh", "-c", "trap '' TERM; exec >&- 2>&-; sleep 30"}, options);
  std::this_thread::sleep_for(100ms);
  EXPECT_FALSE(daemon.Ended());
  kill(daemon.Pid(), SIGTERM);
  RunResult stopped = daemon.Wait(300ms);
  EXPECT_TRUE(stopped.timedOut);
  EXPECT_EQ(stopped.signal, SIGKILL);
  EXPECT_LT(std::chrono::steady_clock::now() - start, 10s);

  RunningProgram quick({"true"}, Plain());
  for (int i = 0; i < 500 && !quick.Ended(); ++i) std::this_thread::sleep_for(10ms);
  EXPECT_TRUE(quick.Ended());
  EXPECT_EQ(quick.Wait().exitCode, 0);
}

TEST(ProgramRunner, AProgramThatCannotStartIsAnException) {
  EXPECT_THROW(RunProgram({"/nonexistent/program"}, Plain()), std::runtime_error);
  try {
    RunProgram({"no-such-program-anywhere"}, Plain());
    ADD_FAILURE() << "started";
  } catch (const std::runtime_error& e) {
    EXPECT_STREQ(e.what(), "cannot start no-such-program-anywhere: No such file or directory");
  }
}

}  // namespace
