/*
 * Tests the child-process runner by writing small /bin/sh scripts into a temporary bin directory
 * first on PATH and running them through runCommand and runCommandWithSudoRetry. CapturedOutput
 * redirects descriptors 1 and 2 into files so a test sees both our writes and the child's; Stop
 * must run before out and err are read. A stub sudo records its arguments in sudo.log, so the
 * log's existence tells whether the retry happened. WaitStatusResult is also checked on hand-built
 * wait statuses.
 */
#include "util_exec.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "files.h"
#include "logger.h"

namespace {

// Empty text stands for success, so a case expecting "" expects the command to succeed.
std::string ErrorText(const Status& s) { return s ? "" : s.error().Error(); }

// Points fd 1 and fd 2 at files (one shared file when merged, as with 2>&1)
// until Stop(), so that a test sees exactly what the process wrote.
class CapturedOutput {
 public:
  // O_APPEND keeps every writer, ours and the child's, at the end of the file.
  CapturedOutput(const TempDir& dir, bool merged = false)
      : outPath_(dir / "captured.out"), errPath_(merged ? outPath_ : dir / "captured.err") {
    // Flushed first so text already buffered in stdio goes to the real output, not into the
    // capture.
    std::fflush(stdout);
    savedOut_ = dup(STDOUT_FILENO);
    savedErr_ = dup(STDERR_FILENO);
    int out = open(outPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644);
    int err = merged ? out : open(errPath_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_APPEND, 0644);
    dup2(out, STDOUT_FILENO);
    dup2(err, STDERR_FILENO);
    // After dup2 the files are reachable through fds 1 and 2 alone, so the opened descriptors are
    // closed; a merged capture has only one to close.
    close(out);
    if (!merged) close(err);
  }
  ~CapturedOutput() { Stop(); }

  void Stop() {
    // savedOut_ is -1 once stopped, so the destructor after an explicit Stop changes nothing and
    // out and err keep what was read.
    if (savedOut_ < 0) return;
    std::fflush(stdout);
    dup2(savedOut_, STDOUT_FILENO);
    dup2(savedErr_, STDERR_FILENO);
    close(savedOut_);
    close(savedErr_);
    savedOut_ = savedErr_ = -1;
    out = ReadFile(outPath_);
    err = ReadFile(errPath_);
  }

  std::string out, err;

 private:
  std::string outPath_, errPath_;
  int savedOut_ = -1, savedErr_ = -1;
};

// Each test gets a directory with bin/ first on PATH (then the system's, for
// the few tools the scripts use), and runs with that directory as its
// working directory. PATH and the working directory are restored afterwards.
class Runner : public testing::Test {
 protected:
  void SetUp() override {
    // Kept as an optional so an unset PATH is restored as unset rather than empty.
    if (const char* p = std::getenv("PATH")) savedPath_ = p;
    char cwd[PATH_MAX];
    ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
    savedCwd_ = cwd;
    // Relative PATH entries such as "." and "b" resolve against this directory in the path-search
    // test.
    ASSERT_EQ(chdir(dir_.Path().c_str()), 0);
    SetPath(Bin() + ":/usr/bin:/bin");
  }
  void TearDown() override {
    if (savedPath_)
      setenv("PATH", savedPath_->c_str(), 1);
    else
      unsetenv("PATH");
    ASSERT_EQ(chdir(savedCwd_.c_str()), 0);
  }

  static void SetPath(const std::string& path) { setenv("PATH", path.c_str(), 1); }
  std::string Bin() const { return dir_ / "bin"; }
  // Writes an executable /bin/sh script, into bin/ unless a path is given.
  std::string Script(const std::string& name, const std::string& body) const {
    std::string path = name.find('/') == std::string::npos ? Bin() + "/" + name : name;
    WriteFile(path, "#!/bin/sh\n" + body + "\n", 0755);
    return path;
  }
  // A sudo that records its arguments one per line, says something on both
  // streams and exits with the given status.
  void StubSudo(int status) const {
    // Each argument goes on its own line, so an argument holding a blank, such as "wg 0", shows up
    // whole.
    Script("sudo", "printf '%s\\n' \"$@\" > " + SudoLog() +
                       "\necho sudo-out\necho sudo-err >&2\nexit " + std::to_string(status));
  }
  std::string SudoLog() const { return dir_ / "sudo.log"; }
  // Only the stub creates the log, so its presence means sudo was run.
  bool SudoRan() const { return PathExists(SudoLog()); }

  TempDir dir_;

 private:
  std::optional<std::string> savedPath_;
  std::string savedCwd_;
};

TEST_F(Runner, ExitStatusesAndSignals) {
  // The ulimit cases switch core dumps off, so the text carries no core-dump suffix whatever the
  // host allows; each case goes through both entry points, which agree when the error output lacks
  // the permission marker.
  struct Case {
    std::string body;
    std::string error;
  } cases[] = {
      {"exit 0", ""},
      {"exit 1", "exit status 1"},
      {"exit 2", "exit status 2"},
      {"exit 255", "exit status 255"},
      {"kill -KILL $$", "signal: killed"},
      {"kill -TERM $$", "signal: terminated"},
      {"kill -HUP $$", "signal: hangup"},
      {"kill -INT $$", "signal: interrupt"},
      {"ulimit -c 0; kill -ABRT $$", "signal: aborted"},
      {"ulimit -c 0; kill -SEGV $$", "signal: segmentation fault"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.body);
    Script("tool", c.body);
    EXPECT_EQ(ErrorText(runCommand("tool", {})), c.error);
    EXPECT_EQ(ErrorText(runCommandWithSudoRetry("tool", {})), c.error);
  }
}

// From the cases: 3 << 8 is 768 and reads as exit status 3, and signal 40 is not in the name
// table, so it falls back to its number.
TEST(RunnerWaitStatus, DescribesSignalsAndCoreDumps) {
  // Core dumps depend on the host's settings, so the texts are checked on
  // wait statuses built by hand: low 7 bits the signal, 0x80 the core flag.
  struct Case {
    int status;
    std::string error;
  } cases[] = {
      {0, ""},
      {3 << 8, "exit status 3"},
      {SIGSEGV | 0x80, "signal: segmentation fault (core dumped)"},
      {SIGQUIT | 0x80, "signal: quit (core dumped)"},
      {SIGXCPU, "signal: CPU time limit exceeded"},
      {SIGIO, "signal: I/O possible"},
      {SIGPIPE, "signal: broken pipe"},
      {40, "signal: signal 40"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ErrorText(WaitStatusResult(c.status)), c.error) << c.status;
  }
}

TEST_F(Runner, PathSearchTakesFirstExecutableAndRefusesRelativeMatches) {
  // One script each in a, b and the working directory itself, so "." and an empty entry also find
  // a tool.
  for (std::string d : {"a", "b", "."}) Script(dir_ / d + "/tool", "echo ran " + d);
  WriteFile(dir_ / "noexec/tool", "#!/bin/sh\necho noexec\n", 0644);
  // isdir/tool is a directory, so the regular-file test rejects it though directories carry
  // execute bits.
  WriteFile(dir_ / "isdir/tool/file", "");
  const std::string a = dir_ / "a", b = dir_ / "b";
  const std::string kRelative =
      "exec: \"tool\": cannot run executable found relative to current directory";
  const std::string kNotFound = "exec: \"tool\": executable file not found in $PATH";
  struct Case {
    std::optional<std::string> path;
    std::string out;
    std::string error;
  } cases[] = {
      {a + ":" + b, "ran a\n", ""},
      {dir_ / "noexec:" + dir_ / "isdir:/nonexistent:" + b, "ran b\n", ""},
      {a + ":.", "ran a\n", ""},
      {a + ":", "ran a\n", ""},
      {":" + a, "", kRelative},  // an empty entry is the current directory
      {".:" + a, "", kRelative},
      {"b:" + a, "", kRelative},  // relative, though not the current directory
      {dir_ / "noexec", "", kNotFound},
      {"", "", kRelative},
      {std::nullopt, "", kNotFound},
  };
  // "a:" never reaches its empty entry because a matches first; an empty PATH is one empty entry
  // and so the current directory; PATH holding only noexec finds nothing.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path.value_or("(unset)"));
    if (c.path)
      SetPath(*c.path);
    else
      unsetenv("PATH");
    CapturedOutput output(dir_);
    Status s = runCommand("tool", {});
    output.Stop();
    EXPECT_EQ(ErrorText(s), c.error);
    EXPECT_EQ(output.out, c.out);
    // Failures come back as text in the Status, never written to the error stream.
    EXPECT_EQ(output.err, "");
  }
}

TEST_F(Runner, MissingProgramPrintsNothingAndNeverTriesSudo) {
  // The lookup fails before anything runs, so the sudo retry has no captured text to check and
  // writes nothing.
  StubSudo(0);
  CapturedOutput output(dir_);
  Status plain = runCommand("quorvix-no-such-tool", {"up"});
  Status retried = runCommandWithSudoRetry("quorvix-no-such-tool", {"show", "wg0"});
  output.Stop();
  const std::string kText = "exec: \"quorvix-no-such-tool\": executable file not found in $PATH";
  EXPECT_EQ(ErrorText(plain), kText);
  EXPECT_EQ(ErrorText(retried), kText);
  EXPECT_EQ(output.out + output.err, "");
  EXPECT_FALSE(SudoRan());
  // The name is quoted with escapes, as it may hold anything.
  EXPECT_EQ(ErrorText(runCommand("we\"ird\ttool", {})),
            "exec: \"we\\\"ird\\ttool\": executable file not found in $PATH");
}

TEST_F(Runner, StartFailuresNameThePathAndTheSystemError) {
  StubSudo(0);
  // Execute bit set but neither a binary nor a script, so the start itself fails.
  WriteFile(Bin() + "/garbage", std::string("\x7f\x01not a program\n"), 0755);
  std::string noInterp = Bin() + "/no-interp";
  // The file exists, yet the missing interpreter makes the start fail with no such file or
  // directory.
  WriteFile(noInterp, "#!/nonexistent/interpreter\n", 0755);
  std::string plainFile = dir_ / "plain";
  WriteFile(plainFile, "#!/bin/sh\nexit 0\n", 0644);
  struct Case {
    std::string program;
    std::string error;
  } cases[] = {
      {"garbage", "fork/exec " + Bin() + "/garbage: exec format error"},
      {"no-interp", "fork/exec " + noInterp + ": no such file or directory"},
      // A name with a slash is run as given, without a search.
      {plainFile, "fork/exec " + plainFile + ": permission denied"},
      {dir_ / "missing", "fork/exec " + dir_ / "missing: no such file or directory"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.program);
    CapturedOutput output(dir_);
    Status plain = runCommand(c.program, {});
    // A child that never starts leaves no captured text, so the retry wrapper returns the same
    // start error and does not run sudo.
    Status retried = runCommandWithSudoRetry(c.program, {});
    output.Stop();
    EXPECT_EQ(ErrorText(plain), c.error);
    EXPECT_EQ(ErrorText(retried), c.error);
    EXPECT_EQ(output.out + output.err, "");
  }
  EXPECT_FALSE(SudoRan());
  EXPECT_EQ(ErrorText(runCommand(Script(dir_ / "direct", "exit 4"), {})), "exit status 4");
}

TEST_F(Runner, ChildGetsArgumentsVerbatimNullInputAndNoStrayDescriptors) {
  std::string record = dir_ / "record";
  int stray = open("/dev/null", O_RDONLY);  // deliberately without O_CLOEXEC
  // Must be above 2 to be one of the descriptors the child is to close.
  ASSERT_GE(stray, 3);
  setenv("RUNNER_PROBE", "inherited", 1);
  // The program's own settings, the password among them, stay with it.
  setenv("QUORVIX_ACCOUNT.PASSWORD", "hunter2", 1);
  setenv("QUORVIX_VERBOSE", "true", 1);
  // The script records the arguments joined by bars, where its standard input points, whether the
  // stray descriptor is open, the probe variable, any QUORVIX_ settings, its working directory and
  // whatever its input holds.
  Script("tool",
         "{ printf '%s|' \"$@\"; echo\n"
         "  readlink /proc/$$/fd/0\n"
         "  [ -e /proc/$$/fd/" +
             std::to_string(stray) +
             " ] && echo leaked || echo closed\n"
             "  echo \"$RUNNER_PROBE\"; env | grep QUORVIX_ || echo no settings; pwd; cat; } > " +
             record);
  // Blanks, an empty argument, shell metacharacters, quotes and a line feed must arrive unchanged,
  // as no shell sits between.
  std::vector<std::string> args{"up", "two words", "", "$HOME", "*", "a\"b'c", "x;y", "l\nb"};
  // Our own input holds something the child must not see.
  WriteFile(dir_ / "our-input", "our input\n");
  // Our standard input now reads a file, so an inherited input would put "our input" into the
  // record instead of nothing from cat.
  int savedIn = dup(STDIN_FILENO);
  int input = open((dir_ / "our-input").c_str(), O_RDONLY);
  dup2(input, STDIN_FILENO);
  close(input);
  EXPECT_TRUE(runCommand("tool", args));
  dup2(savedIn, STDIN_FILENO);
  close(savedIn);
  close(stray);
  unsetenv("RUNNER_PROBE");
  unsetenv("QUORVIX_ACCOUNT.PASSWORD");
  unsetenv("QUORVIX_VERBOSE");
  // grep finding nothing prints "no settings", and cat adds nothing because its input is
  // /dev/null.
  EXPECT_EQ(ReadFile(record),
            "up|two words||$HOME|*|a\"b'c|x;y|l\nb|\n"
            "/dev/null\nclosed\ninherited\nno settings\n" +
                dir_.Path() + "\n");
}

TEST_F(Runner, OutputGoesToOurStreamsExceptCapturedWarningsOnSuccess) {
  Script("tool", "echo out; echo warning >&2; exit 0");
  {
    CapturedOutput output(dir_);
    EXPECT_TRUE(runCommand("tool", {}));
    output.Stop();
    EXPECT_EQ(output.out, "out\n");
    EXPECT_EQ(output.err, "warning\n");
  }
  // The sudo-retry entry captures standard error and, on success, drops it, so the warning is
  // lost.
  CapturedOutput output(dir_);
  EXPECT_TRUE(runCommandWithSudoRetry("tool", {}));
  output.Stop();
  EXPECT_EQ(output.out, "out\n");
  EXPECT_EQ(output.err, "");
}

TEST_F(Runner, FailureWithoutPermissionMarkerCopiesErrorOutputUnchanged) {
  StubSudo(0);
  // The marker must appear exactly as written: lower case or a doubled blank does not trigger
  // sudo, and the copy is byte for byte, NUL and 0xFF included.
  struct Case {
    std::string printfArg;  // what the child writes to standard error
    std::string copied;
  } cases[] = {
      {"", ""},
      {"wg: operation not permitted\\n", "wg: operation not permitted\n"},
      {"Operation not  permitted\\n", "Operation not  permitted\n"},
      {"\\000\\377no newline", std::string("\0\xff", 2) + "no newline"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.printfArg);
    // "partial" on standard output shows that only standard error is captured.
    Script("wg", "echo partial; printf '" + c.printfArg + "' >&2; exit 1");
    CapturedOutput output(dir_);
    Status s = runCommandWithSudoRetry("wg", {"show", "wg0"});
    output.Stop();
    EXPECT_EQ(ErrorText(s), "exit status 1");
    EXPECT_EQ(output.out, "partial\n");
    EXPECT_EQ(output.err, c.copied);
  }
  EXPECT_FALSE(SudoRan());
}

TEST_F(Runner, PermissionFailureIsRetriedUnderSudo) {
  struct Case {
    std::string stderrText;
    int sudoStatus;
    std::string error;
  } cases[] = {
      {"Unable to access interface: Operation not permitted", 0, ""},
      {"first\nOperation not permitted here\nlast", 0, ""},
      {"Unable to access interface: Operation not permitted", 3, "exit status 3"},
  };
  // The third case shows sudo's own failure becoming the result.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.stderrText);
    std::remove(SudoLog().c_str());
    StubSudo(c.sudoStatus);
    Script("wg", "echo partial; printf '%s\\n' '" + c.stderrText + "' >&2; exit 1");
    CapturedOutput output(dir_);
    Status s = runCommandWithSudoRetry("wg", {"show", "wg 0"});
    output.Stop();
    EXPECT_EQ(ErrorText(s), c.error);
    // sudo gets the program name first, then the arguments unchanged.
    EXPECT_EQ(ReadFile(SudoLog()), "wg\nshow\nwg 0\n");
    // The first attempt's error output is dropped; sudo's own streams are ours.
    EXPECT_EQ(output.out, "partial\nsudo-out\n");
    EXPECT_EQ(output.err, "sudo-err\n");
  }
}

TEST_F(Runner, MissingSudoIsReportedAsNotFound) {
  // With sudo missing, neither the first attempt's error text nor anything else is printed.
  SetPath(Bin());  // no system directories, so no real sudo either
  Script("wg", "echo 'wg: Operation not permitted' >&2; exit 1");
  CapturedOutput output(dir_);
  Status s = runCommandWithSudoRetry("wg", {"show", "wg0"});
  output.Stop();
  EXPECT_EQ(ErrorText(s), "exec: \"sudo\": executable file not found in $PATH");
  EXPECT_EQ(output.out + output.err, "");
}

TEST_F(Runner, ChildFloodingErrorOutputDoesNotBlock) {
  alarm(30);  // a blocked pipe would otherwise hang the test run
  // 4 << 20 is 4 MiB, far beyond what a pipe usually holds unread.
  constexpr size_t kFlood = 4 << 20;
  const std::string flood = "head -c " + std::to_string(kFlood) + " /dev/zero | tr '\\0' x >&2";
  StubSudo(0);
  Script("ok", flood + "; exit 0");
  Script("fails", flood + "; exit 1");
  Script("denied", flood + "; echo 'Operation not permitted' >&2; exit 1");

  CapturedOutput output(dir_);
  Status ok = runCommandWithSudoRetry("ok", {});
  Status fails = runCommandWithSudoRetry("fails", {});
  output.Stop();
  EXPECT_TRUE(ok);
  EXPECT_EQ(ErrorText(fails), "exit status 1");
  // Only the failing run's 4 MiB is copied; the successful run's capture is dropped.
  EXPECT_EQ(output.err, std::string(kFlood, 'x'));
  EXPECT_FALSE(SudoRan());

  CapturedOutput retry(dir_);
  Status denied = runCommandWithSudoRetry("denied", {"show"});
  retry.Stop();
  EXPECT_TRUE(denied);  // the marker after megabytes of output was still seen
  EXPECT_EQ(ReadFile(SudoLog()), "denied\nshow\n");
  alarm(0);
}

TEST_F(Runner, OwnOutputPrecedesChildOutputInMergedTranscript) {
  Script("tool", "echo child-out; echo child-err >&2; exit ${1:-0}");
  CapturedOutput output(dir_, /*merged=*/true);
  Print("before\n");
  std::printf("via stdio\n");  // left in the stdio buffer on purpose
  EXPECT_TRUE(runCommand("tool", {}));
  PrintLine("between");
  // With argument 1 the tool fails, so its captured error text is written after its standard
  // output already went out, keeping child-out before child-err.
  EXPECT_FALSE(runCommandWithSudoRetry("tool", {"1"}));
  LogPrint("logged");
  output.Stop();
  const std::string expectedHead =
      "before\nvia stdio\nchild-out\nchild-err\nbetween\nchild-out\nchild-err\n";
  ASSERT_EQ(output.out.substr(0, expectedHead.size()), expectedHead);
  // Only the end is checked, as the logged line carries a prefix this test does not fix.
  EXPECT_TRUE(output.out.ends_with(" logged\n")) << output.out;
}

// Standard error becomes a pipe whose read end is closed, so copying the failing child's text
// meets a broken pipe; the run must still return the child's exit status.
TEST_F(Runner, ClosedErrorStreamDoesNotKillUs) {
  Script("wg", "echo 'some failure' >&2; exit 1");
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  close(fds[0]);
  int saved = dup(STDERR_FILENO);
  dup2(fds[1], STDERR_FILENO);
  close(fds[1]);
  Status s = runCommandWithSudoRetry("wg", {});
  dup2(saved, STDERR_FILENO);
  close(saved);
  EXPECT_EQ(ErrorText(s), "exit status 1");
  struct sigaction now{};
  sigaction(SIGPIPE, nullptr, &now);
  EXPECT_EQ(now.sa_handler, SIG_DFL);  // our disposition is left as it was
}

}  // namespace
