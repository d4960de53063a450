// Runs a program the way a user's shell would, with a chosen environment and
// working directory, and captures what it prints and how it ends.
#pragma once

#include <chrono>
#include <sys/types.h>

#include <map>
#include <string>
#include <vector>

struct RunResult {
  std::string out;  // standard output (and standard error when merged)
  std::string err;  // standard error
  int exit_code = -1;  // exit status, or -1 when ended by a signal
  int signal = 0;      // the signal that ended it, or 0
  bool timed_out = false;
};

struct RunOptions {
  std::map<std::string, std::string> env;  // the child's whole environment
  std::string cwd;                          // empty: the test's own
  bool merge_stderr = false;                // one transcript, as with 2>&1
  std::chrono::seconds timeout{60};         // killed after this
};

// Runs argv[0] (a path) with the arguments and options.
RunResult RunProgram(const std::vector<std::string>& argv, const RunOptions& options);

// A program started in the background, for a test that acts on it while it
// runs (sends it a signal, starts a second one). Killed if never waited for.
class RunningProgram {
 public:
  RunningProgram(const std::vector<std::string>& argv, const RunOptions& options);
  ~RunningProgram();
  RunningProgram(const RunningProgram&) = delete;
  RunningProgram& operator=(const RunningProgram&) = delete;

  pid_t pid() const { return pid_; }
  // Collects its output until it ends (or the timeout kills it), as
  // RunProgram does. Once only.
  RunResult Wait();

 private:
  pid_t pid_ = -1;
  int out_fd_ = -1;
  int err_fd_ = -1;
  std::chrono::steady_clock::time_point deadline_;
};

// A fresh directory under $TMPDIR, removed with everything in it at the end.
class TempDir {
 public:
  TempDir();
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::string& path() const { return path_; }
  // path()/name
  std::string operator/(std::string_view name) const { return path_ + "/" + std::string(name); }

 private:
  std::string path_;
};

// Writes a file (creating parent directories); mode applies to new files.
void WriteFile(const std::string& path, std::string_view content, unsigned mode = 0644);
// The whole file, or an empty text when it cannot be read.
std::string ReadFile(const std::string& path);
// Whether something exists at the path.
bool PathExists(const std::string& path);
// The permission bits (07777) of what is at the path, or 0 when nothing is.
unsigned FileMode(const std::string& path);
