#include "signals.h"

#include <limits.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace {

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

// Shared with the handler, so only plain words and fixed buffers.
volatile sig_atomic_t gHeld = 0;
volatile sig_atomic_t gPending = 0;
volatile sig_atomic_t gNoticed = 0;
// 0: no child; -1: a child is being started; otherwise its pid.
volatile sig_atomic_t gChild = 0;
const char* volatile gNotice[3] = {nullptr, nullptr, nullptr};

struct CleanupSlot {
  volatile sig_atomic_t set = 0;
  char path[PATH_MAX + 1] = "";
};
CleanupSlot gCleanup[2];

int IndexOf(int signal) {
  for (int i = 0; i < 3; ++i) {
    if (kSignals[i] == signal) return i;
  }
  return -1;
}

void RemoveCleanupFiles() {
  for (CleanupSlot& slot : gCleanup) {
    if (slot.set) unlink(slot.path);
  }
}

void OnSignal(int signal, siginfo_t* info, void*) {
  const int saved = errno;
  if (gHeld || gChild != 0) {
    if (gPending == 0) gPending = signal;
    // A signal from the terminal went to the child as well, as a member of
    // the foreground process group; sending it again would double it.
    if (gChild > 0 && info->si_code != SI_KERNEL) kill(static_cast<pid_t>(gChild), signal);
    const int i = IndexOf(signal);
    if (gHeld && !gNoticed && i >= 0 && gNotice[i] != nullptr) {
      gNoticed = 1;
      const char* text = gNotice[i];
      [[maybe_unused]] ssize_t n = write(STDERR_FILENO, text, strlen(text));
    }
    errno = saved;
    return;
  }
  // Nothing is held: end the run as the signal would have, without leaving
  // a half-made file behind. The signal is blocked while this runs and is
  // delivered again, with its default action, when the handler returns.
  RemoveCleanupFiles();
  ::signal(signal, SIG_DFL);
  raise(signal);
  errno = saved;
}

// Keeps the handler from seeing a cleanup path half copied.
class BlockSignals {
 public:
  BlockSignals() {
    sigset_t set;
    sigemptyset(&set);
    for (int s : kSignals) sigaddset(&set, s);
    sigprocmask(SIG_BLOCK, &set, &old_);
  }
  ~BlockSignals() { sigprocmask(SIG_SETMASK, &old_, nullptr); }

 private:
  sigset_t old_;
};

struct sigaction gSavedPipe;

}  // namespace

void InstallSignalHandlers() {
  struct sigaction action{};
  action.sa_sigaction = OnSignal;
  action.sa_flags = SA_SIGINFO | SA_RESTART;
  sigemptyset(&action.sa_mask);
  for (int s : kSignals) sigaddset(&action.sa_mask, s);
  for (int s : kSignals) {
    struct sigaction old{};
    // A signal ignored by whoever started us (nohup) stays ignored.
    if (sigaction(s, nullptr, &old) == 0 && old.sa_handler == SIG_IGN) continue;
    sigaction(s, &action, nullptr);
  }
}

SignalHold::SignalHold(std::string_view what) {
  for (int i = 0; i < 3; ++i) {
    notices_[i] = std::string(SignalName(kSignals[i])) + " received: finishing " +
                  std::string(what) + " before exiting.\n";
  }
  BlockSignals block;
  for (int i = 0; i < 3; ++i) gNotice[i] = notices_[i].c_str();
  struct sigaction ignore{};
  ignore.sa_handler = SIG_IGN;
  sigemptyset(&ignore.sa_mask);
  sigaction(SIGPIPE, &ignore, &gSavedPipe);
  gHeld = 1;
}

SignalHold::~SignalHold() {
  BlockSignals block;
  gHeld = 0;
  for (auto& n : gNotice) n = nullptr;
  sigaction(SIGPIPE, &gSavedPipe, nullptr);
}

int PendingSignal() { return gPending; }

void ExitIfSignalled() {
  if (gPending == 0) return;
  BlockSignals block;
  RemoveCleanupFiles();
  _exit(128 + gPending);
}

int ExitStatus(int status) { return gPending != 0 ? 128 + gPending : status; }

void SetForwardTarget(pid_t pid) {
  BlockSignals block;
  gChild = pid;
  // A signal that came while the child was being started is its too.
  if (pid > 0 && gPending != 0) kill(pid, gPending);
}

void SetCleanupPath(int slot, const std::string& path) {
  if (slot < 0 || slot > 1) return;
  BlockSignals block;
  CleanupSlot& s = gCleanup[slot];
  s.set = 0;
  if (path.empty() || path.size() > PATH_MAX) return;
  std::memcpy(s.path, path.c_str(), path.size() + 1);
  s.set = 1;
}

std::string_view SignalName(int signal) {
  switch (signal) {
    case SIGINT:
      return "SIGINT";
    case SIGTERM:
      return "SIGTERM";
    case SIGHUP:
      return "SIGHUP";
    default:
      return "signal";
  }
}
