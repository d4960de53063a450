#include "program_runner.h"

#include <fcntl.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>

extern char** environ;

namespace {

[[noreturn]] void Throw(const std::string& what, int error) {
  throw std::runtime_error(what + ": " + std::strerror(error));
}

void CloseFd(int& fd) {
  if (fd >= 0) close(fd);
  fd = -1;
}

// Both ends close-on-exec: the child gets only what the spawn actions give it.
void OpenPipe(int fds[2]) {
  if (pipe2(fds, O_CLOEXEC) != 0) Throw("pipe", errno);
}

// Writes what the pipe takes now. A child that ends without reading its
// input must not take this process with it: SIGPIPE is held back for this
// thread and, if it came, taken off again. False once nothing more can go.
bool WriteSome(int fd, std::string& pending) {
  sigset_t pipeSignal, before;
  sigemptyset(&pipeSignal);
  sigaddset(&pipeSignal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipeSignal, &before);
  ssize_t n = write(fd, pending.data(), pending.size());
  int error = errno;
  if (n < 0 && error == EPIPE && !sigismember(&before, SIGPIPE)) {
    const timespec now{0, 0};
    sigtimedwait(&pipeSignal, nullptr, &now);
  }
  pthread_sigmask(SIG_SETMASK, &before, nullptr);
  if (n > 0) pending.erase(0, static_cast<size_t>(n));
  if (n < 0) return error == EINTR || error == EAGAIN;
  return !pending.empty();
}

}  // namespace

std::map<std::string, std::string> CurrentEnvironment() {
  std::map<std::string, std::string> env;
  for (char** entry = environ; *entry != nullptr; ++entry) {
    std::string_view text(*entry);
    size_t eq = text.find('=');
    if (eq != std::string_view::npos) env.emplace(text.substr(0, eq), text.substr(eq + 1));
  }
  return env;
}

RunningProgram::RunningProgram(const std::vector<std::string>& argv, const RunOptions& options)
    : input_(options.input) {
  if (argv.empty()) throw std::runtime_error("no program to run");
  int in[2] = {-1, -1}, out[2] = {-1, -1}, err[2] = {-1, -1};
  const bool capture = !options.discardOutput;
  try {
    if (!input_.empty()) OpenPipe(in);
    if (capture) OpenPipe(out);
    if (capture && !options.mergeStderr) OpenPipe(err);
  } catch (...) {
    for (int fd : {in[0], in[1], out[0], out[1], err[0], err[1]}) {
      if (fd >= 0) close(fd);
    }
    throw;
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (in[0] >= 0) {
    posix_spawn_file_actions_adddup2(&actions, in[0], STDIN_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  }
  if (capture) {
    posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
    posix_spawn_file_actions_adddup2(&actions, options.mergeStderr ? out[1] : err[1],
                                     STDERR_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
  }
  // A test's open files and the fake provider's sockets stay out of the
  // child, whichever thread starts it.
  posix_spawn_file_actions_addclosefrom_np(&actions, 3);
  if (!options.cwd.empty()) posix_spawn_file_actions_addchdir_np(&actions, options.cwd.c_str());
  // The fake provider's threads block the signals it waits for, and a test
  // may ignore some: the child starts with none blocked or ignored.
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  sigset_t none, all;
  sigemptyset(&none);
  sigfillset(&all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);

  std::vector<char*> args;
  for (const std::string& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> envStrings;
  for (const auto& [name, value] : options.env) envStrings.push_back(name + "=" + value);
  std::vector<char*> envp;
  for (std::string& e : envStrings) envp.push_back(e.data());
  envp.push_back(nullptr);

  int rc = posix_spawnp(&pid_, argv[0].c_str(), &actions, &attr, args.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  for (int fd : {in[0], out[1], err[1]}) {
    if (fd >= 0) close(fd);
  }
  inFd_ = in[1];
  outFd_ = out[0];
  errFd_ = err[0];
  if (rc != 0) {
    pid_ = -1;
    CloseFd(inFd_);
    CloseFd(outFd_);
    CloseFd(errFd_);
    Throw("cannot start " + argv[0], rc);
  }
  // Input goes in as the pipe takes it, between reads of the output, so a
  // child that answers before it has read everything cannot stall on us.
  if (inFd_ >= 0) fcntl(inFd_, F_SETFL, O_NONBLOCK);
  deadline_ = std::chrono::steady_clock::now() + options.timeout;
}

RunningProgram::~RunningProgram() {
  if (pid_ > 0 && !reaped_) kill(pid_, SIGKILL);
  if (pid_ > 0) Wait();
}

void RunningProgram::Reap(int options) {
  if (reaped_) return;
  pid_t done;
  while ((done = waitpid(pid_, &waitStatus_, options)) < 0 && errno == EINTR) {
  }
  reaped_ = done == pid_;
}

bool RunningProgram::Ended() {
  Reap(WNOHANG);
  return reaped_;
}

RunResult RunningProgram::Wait(std::chrono::milliseconds patience) {
  deadline_ = std::chrono::steady_clock::now() + patience;
  return Wait();
}

RunResult RunningProgram::Wait() {
  RunResult result;
  pollfd fds[3] = {{inFd_, POLLOUT, 0}, {outFd_, POLLIN, 0}, {errFd_, POLLIN, 0}};
  std::string* sinks[3] = {nullptr, &result.out, &result.err};
  char buf[65536];
  auto left = [this] {
    return std::chrono::duration_cast<std::chrono::milliseconds>(deadline_ -
                                                                 std::chrono::steady_clock::now())
        .count();
  };
  // Until every stream has reached its end and the program has ended; the
  // streams may close long before it ends (a daemon's) or after (a child of
  // its own still holds them).
  auto streaming = [&fds] { return fds[0].fd >= 0 || fds[1].fd >= 0 || fds[2].fd >= 0; };
  bool done = false;
  for (;;) {
    if (!streaming() && Ended()) {
      done = true;
      break;
    }
    if (left() <= 0) break;
    // poll leaves negative descriptors alone; without streams it only naps.
    int wait = streaming() ? static_cast<int>(left()) : 10;
    if (poll(fds, 3, std::max(wait, 0)) < 0 && errno != EINTR) break;
    if (fds[0].fd >= 0 && fds[0].revents != 0 && !WriteSome(fds[0].fd, input_)) {
      CloseFd(fds[0].fd);
    }
    for (int i = 1; i < 3; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t got = read(fds[i].fd, buf, sizeof buf);
      if (got > 0) {
        sinks[i]->append(buf, static_cast<size_t>(got));
      } else if (got == 0 || errno != EINTR) {
        CloseFd(fds[i].fd);
      }
    }
  }
  if (!done) {
    result.timedOut = true;
    if (!Ended()) kill(pid_, SIGKILL);
  }
  for (pollfd& f : fds) CloseFd(f.fd);
  inFd_ = outFd_ = errFd_ = -1;
  Reap(0);
  pid_ = -1;
  if (WIFEXITED(waitStatus_)) {
    result.exitCode = WEXITSTATUS(waitStatus_);
  } else if (WIFSIGNALED(waitStatus_)) {
    result.signal = WTERMSIG(waitStatus_);
  }
  return result;
}

RunResult RunProgram(const std::vector<std::string>& argv, const RunOptions& options) {
  return RunningProgram(argv, options).Wait();
}
