// What SIGINT, SIGTERM and SIGHUP do to a run: by default they end it (after
// removing the files registered for cleanup); inside a SignalHold they wait
// until a step that must not be cut in half is done; while a child runs they
// are passed on to it. Either way the run then exits as the signal asks.
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

// Installs the handlers; main calls it once, before any action runs.
void InstallSignalHandlers();

// While alive, the three signals are recorded instead of ending the run; the
// first one prints "<signal> received: finishing <what> before exiting." on
// standard error. SIGPIPE is ignored meanwhile, so a closed output cannot cut
// the step short either. Holds do not nest.
class SignalHold {
 public:
  explicit SignalHold(std::string_view what);
  ~SignalHold();
  SignalHold(const SignalHold&) = delete;
  SignalHold& operator=(const SignalHold&) = delete;

 private:
  std::string notices_[3];
};

// The signal recorded by a hold or while a child ran, or 0.
int PendingSignal();

// Ends the run with status 128 + the pending signal, if there is one.
void ExitIfSignalled();

// `status`, or 128 + the pending signal when one arrived: how a run that was
// asked to stop ends once it has finished what it was doing.
int ExitStatus(int status);

// Marks `pid` as the running child: the three signals go on to it (unless the
// terminal sent them to the whole group already) and are recorded. 0 ends it.
void SetForwardTarget(pid_t pid);

// A file removed when a signal ends the run outside a hold, such as a
// temporary file not yet renamed into place. Up to two at a time; an empty
// path clears the slot. The text is copied.
void SetCleanupPath(int slot, const std::string& path);

// "SIGTERM" for SIGTERM, and so on for the three signals.
std::string_view SignalName(int signal);
