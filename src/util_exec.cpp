#include "util_exec.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

#include "logger.h"
#include "signals.h"
#include "text.h"

extern char** environ;

namespace {

// Our own table rather than strsignal: the C library's texts are
// capitalised and may be translated, and lower-casing them wholesale would
// spoil "CPU" and "I/O".
struct SignalName {
  int number;
  const char* text;
};
constexpr SignalName kSignalNames[] = {
    {SIGHUP, "hangup"},
    {SIGINT, "interrupt"},
    {SIGQUIT, "quit"},
    {SIGILL, "illegal instruction"},
    {SIGTRAP, "trace/breakpoint trap"},
    {SIGABRT, "aborted"},
    {SIGBUS, "bus error"},
    {SIGFPE, "floating point exception"},
    {SIGKILL, "killed"},
    {SIGUSR1, "user defined signal 1"},
    {SIGSEGV, "segmentation fault"},
    {SIGUSR2, "user defined signal 2"},
    {SIGPIPE, "broken pipe"},
    {SIGALRM, "alarm clock"},
    {SIGTERM, "terminated"},
#ifdef SIGSTKFLT
    {SIGSTKFLT, "stack fault"},
#endif
    {SIGCHLD, "child exited"},
    {SIGCONT, "continued"},
    {SIGSTOP, "stopped (signal)"},
    {SIGTSTP, "stopped"},
    {SIGTTIN, "stopped (tty input)"},
    {SIGTTOU, "stopped (tty output)"},
    {SIGURG, "urgent I/O condition"},
    {SIGXCPU, "CPU time limit exceeded"},
    {SIGXFSZ, "file size limit exceeded"},
    {SIGVTALRM, "virtual timer expired"},
    {SIGPROF, "profiling timer expired"},
    {SIGWINCH, "window changed"},
    {SIGIO, "I/O possible"},
#ifdef SIGPWR
    {SIGPWR, "power failure"},
#endif
    {SIGSYS, "bad system call"},
};

std::string SignalText(int number) {
  for (const SignalName& s : kSignalNames) {
    if (s.number == number) return s.text;
  }
  return "signal " + std::to_string(number);  // real-time and unknown signals
}

bool IsExecutableFile(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) &&
         faccessat(AT_FDCWD, path.c_str(), X_OK, AT_EACCESS) == 0;
}

// Finds the program on PATH, first match winning, but refuses a match that
// only a relative entry ("." or an empty one) supplied: a file planted in
// whatever directory we were started from must not run under a tool's name,
// least of all as root. An unset PATH finds nothing.
Result<std::string> LookPath(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;  // named by path: run as given
  auto failure = [&name](const char* why) { return Fail("exec: " + Quote(name) + ": " + why); };
  const char* path = std::getenv("PATH");
  if (!name.empty() && path != nullptr) {
    std::string_view rest(path);
    for (;;) {
      size_t colon = rest.find(':');
      std::string dir(rest.substr(0, colon));
      if (dir.empty()) dir = ".";
      std::string candidate = dir + "/" + name;
      if (IsExecutableFile(candidate)) {
        if (dir[0] != '/') {
          return failure("cannot run executable found relative to current directory");
        }
        return candidate;
      }
      if (colon == std::string_view::npos) break;
      rest.remove_prefix(colon + 1);
    }
  }
  return failure("executable file not found in $PATH");
}

// Our environment without the program's own settings: a password given as
// QUORVIX_ACCOUNT.PASSWORD must not reach wg-quick, its PostUp commands or
// anything else they start.
std::vector<char*> ChildEnvironment() {
  std::vector<char*> env;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::string_view(*e).starts_with("QUORVIX_")) continue;
    env.push_back(*e);
  }
  env.push_back(nullptr);
  return env;
}

// Starts `path` with standard input from /dev/null, standard output
// inherited and standard error on `errFd` (-1: inherited). Descriptors
// above 2 are closed in the child, whoever opened them without O_CLOEXEC.
Result<pid_t> Spawn(const std::string& path, const std::vector<std::string>& argv, int errFd) {
  // Our own printing is unbuffered, but a library may have used stdio; its
  // text belongs before the child's.
  std::fflush(stdout);
  int devnull = open("/dev/null", O_RDONLY | O_CLOEXEC);
  if (devnull < 0) return Fail(PathError("open", "/dev/null", errno));

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, devnull, STDIN_FILENO);
  if (errFd >= 0) posix_spawn_file_actions_adddup2(&actions, errFd, STDERR_FILENO);
  posix_spawn_file_actions_addclosefrom_np(&actions, STDERR_FILENO + 1);

  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);

  std::vector<char*> env = ChildEnvironment();
  pid_t pid = -1;
  int rc = posix_spawn(&pid, path.c_str(), &actions, nullptr, args.data(), env.data());
  posix_spawn_file_actions_destroy(&actions);
  close(devnull);
  if (rc != 0) return Fail("fork/exec " + path + ": " + SystemErrorText(rc));
  return pid;
}

Status WaitFor(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) {
      SetForwardTarget(0);
      return Fail("wait: " + SystemErrorText(errno));
    }
  }
  SetForwardTarget(0);
  return WaitStatusResult(status);
}

// Starts the child with the signals that end a run passed on to it while it
// runs (so that it is never left behind as an orphan), until waitFor.
Result<pid_t> SpawnForwarded(const std::string& path, const std::vector<std::string>& argv,
                             int errFd) {
  SetForwardTarget(-1);
  Result<pid_t> pid = Spawn(path, argv, errFd);
  SetForwardTarget(pid ? *pid : 0);
  return pid;
}

// Reads the pipe to its end while the child runs, so that a child with much
// to say never blocks on a full pipe.
void Drain(int fd, std::string& into) {
  char buf[65536];
  for (;;) {
    ssize_t n = read(fd, buf, sizeof buf);
    if (n > 0) {
      into.append(buf, static_cast<size_t>(n));
    } else if (n == 0 || errno != EINTR) {
      return;
    }
  }
}

// Runs the program and waits; with `captured`, its standard error goes
// there instead of to ours.
Status Run(const std::string& program, const std::vector<std::string>& args,
           std::string* captured) {
  Result<std::string> path = LookPath(program);
  if (!path) return Fail(path.error());
  std::vector<std::string> argv{program};
  argv.insert(argv.end(), args.begin(), args.end());

  if (captured == nullptr) {
    Result<pid_t> pid = SpawnForwarded(*path, argv, -1);
    if (!pid) return Fail(pid.error());
    return WaitFor(*pid);
  }

  int pipeFds[2];
  if (pipe2(pipeFds, O_CLOEXEC) != 0) return Fail("pipe: " + SystemErrorText(errno));
  Result<pid_t> pid = SpawnForwarded(*path, argv, pipeFds[1]);
  close(pipeFds[1]);  // else the drain never sees the end
  if (pid) Drain(pipeFds[0], *captured);
  close(pipeFds[0]);
  if (!pid) return Fail(pid.error());
  return WaitFor(*pid);
}

}  // namespace

Status WaitStatusResult(int waitStatus) {
  if (WIFEXITED(waitStatus)) {
    if (WEXITSTATUS(waitStatus) == 0) return {};
    return Fail("exit status " + std::to_string(WEXITSTATUS(waitStatus)));
  }
  if (WIFSIGNALED(waitStatus)) {
    std::string text = "signal: " + SignalText(WTERMSIG(waitStatus));
    if (WCOREDUMP(waitStatus)) text += " (core dumped)";
    return Fail(text);
  }
  // waitpid without WUNTRACED reports only the two cases above.
  return Fail("unexpected wait status " + std::to_string(waitStatus));
}

Status runCommand(const std::string& program, const std::vector<std::string>& args) {
  return Run(program, args, nullptr);
}

Status runCommandWithSudoRetry(const std::string& program, const std::vector<std::string>& args) {
  std::string captured;
  Status first = Run(program, args, &captured);
  if (first) return first;
  if (!Contains(captured, "Operation not permitted")) {
    WriteStderr(captured);
    return first;
  }
  std::vector<std::string> sudoArgs{program};
  sudoArgs.insert(sudoArgs.end(), args.begin(), args.end());
  return Run("sudo", sudoArgs, nullptr);
}
