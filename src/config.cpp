#include "config.h"

#include <cstdlib>

#include "action.h"

namespace {

std::string JoinedActions() {
  std::string joined;
  for (const auto& name : GetValidActions()) {
    if (!joined.empty()) joined += ", ";
    joined += name;
  }
  return joined;
}

}  // namespace

// Placeholder until option parsing and the configuration file are in: takes
// the action word only.
Result<Config> NewConfig(int argc, char** argv) {
  if (argc < 2) return Fail("missing subcommand: must be one of: " + JoinedActions());
  std::string word = argv[1];
  const Action* action = GetAction(word);
  if (action == nullptr) {
    return Fail("invalid subcommand '" + word + "': must be one of: " + JoinedActions());
  }
  Config config;
  config.Action = word;
  if (action->Validator) {
    if (Status ok = action->Validator(config); !ok) return std::unexpected(ok.error());
  }
  return config;
}

std::string getDefaultConfigPath() { return "/etc/quorvix/config.yaml"; }

bool isFlagProvided(std::string_view) { return false; }
