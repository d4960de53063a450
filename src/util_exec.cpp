#include "util_exec.h"

// Placeholders until the runner is in.
Status runCommand(const std::string&, const std::vector<std::string>&) {
  return Fail("not available yet");
}
Status runCommandWithSudoRetry(const std::string&, const std::vector<std::string>&) {
  return Fail("not available yet");
}
