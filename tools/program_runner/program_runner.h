// Runs a program for the tests and the fake provider: no shell, a chosen
// environment, input and working directory, and what it prints collected
// apart. The client itself runs wg-quick, wg and sudo through util_exec,
// whose rules are its own.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

struct RunOptions {
  std::map<std::string, std::string> env;  // the child's whole environment
  std::string cwd;                         // empty: this process's own
  // Written to standard input, which then reaches its end; with no input
  // standard input is /dev/null.
  std::string input;
  bool mergeStderr = false;    // one transcript, as with 2>&1
  bool discardOutput = false;  // both output streams to /dev/null, for a daemon
  std::chrono::milliseconds timeout{std::chrono::seconds(60)};  // killed after this
};

struct RunResult {
  std::string out;    // standard output (and standard error when merged)
  std::string err;    // standard error
  int exitCode = -1;  // exit status, or -1 when ended by a signal
  int signal = 0;     // the signal that ended it, or 0
  bool timedOut = false;
};

// This process's environment as a map, for a child that should see it.
std::map<std::string, std::string> CurrentEnvironment();

// A program started in the background, for a caller that acts on it while
// it runs (sends it a signal, starts a second one). It starts with every
// signal at its default and unblocked and with no descriptor but the three
// standard ones, whichever thread starts it. Killed if never waited for.
class RunningProgram {
 public:
  // argv[0] is searched on this process's PATH unless it holds a slash.
  // Throws std::runtime_error when the program cannot be started.
  RunningProgram(const std::vector<std::string>& argv, const RunOptions& options);
  ~RunningProgram();
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  pid_t Pid() const { return pid_; }
  // Whether it has ended; never waits.
  bool Ended();
  // Feeds its input and collects its output until it ends, killing it once
  // the options' timeout has passed since the start. Once only.
  RunResult Wait();
  // The same, but killing it once `patience` has passed from now.
  RunResult Wait(std::chrono::milliseconds patience);

 private:
  void Reap(int options);

  pid_t pid_ = -1;
  bool reaped_ = false;
  int waitStatus_ = 0;
  int inFd_ = -1;
  int outFd_ = -1;
  int errFd_ = -1;
  std::string input_;
  std::chrono::steady_clock::time_point deadline_;
};

// Runs the program to its end: RunningProgram, then Wait.
RunResult RunProgram(const std::vector<std::string>& argv, const RunOptions& options);
