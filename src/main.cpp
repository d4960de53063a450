// Entry point: banner, configuration, HTTP client, then the chosen action.
#include <sys/prctl.h>

#include "action_registry.h"
#include "api.h"
#include "config.h"
#include "error.h"
#include "logger.h"
#include "signals.h"
#include "text.h"

int main(int argc, char** argv) {
  // The password and keys live in this process's memory: no core file and no
  // debugger of the same user may see them.
  prctl(PR_SET_DUMPABLE, 0);
  InstallSignalHandlers();
  Print("quorvix-wg " QUORVIX_VERSION " (prod)\n");

  Result<Config> config = NewConfig(argc, argv);
  if (!config) {
    LogFatal(config.error(),
             Contains(config.error().Error(), "subcommand") ? "Usage" : "Failed to load config");
  }

  ConfigureApiClient();

  const Action* action = GetAction(config->Action);
  if (Status done = action->Handler(*config); !done) {
    LogFatal(done.error(), "Action execution failed");
  }
  return ExitStatus(0);
}
