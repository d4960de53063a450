#include "action_registry.h"

#include <cstdlib>
#include <map>

#include "action.h"
#include "logger.h"

namespace {

// Function-local so that it exists before any static initialiser registers
// into it, whatever the order of translation units.
std::map<std::string, Action, std::less<>>& actionRegistry() {
  static std::map<std::string, Action, std::less<>> registry;
  return registry;
}

// The registrations, in one table so that the linker keeps every action.
const bool kRegistered = [] {
  RegisterAction("connect", connectHandler, validateConnectConfig);
  RegisterAction("disconnect", disconnectHandler, validateDisconnectConfig);
  RegisterAction("help", helpHandler, validateHelpConfig);
  RegisterAction("list", listHandler, validateListConfig);
  RegisterAction("status", statusHandler, validateStatusConfig);
  return true;
}();

}  // namespace

void RegisterAction(std::string name, ActionFunc handler, ActionFunc validator) {
  auto& registry = actionRegistry();
  if (registry.contains(name)) {
    WriteStderr("action with name '" + name + "' is already registered\n");
    std::abort();
  }
  registry.emplace(name, Action{name, handler, validator});
}

const Action* GetAction(std::string_view name) {
  auto& registry = actionRegistry();
  auto it = registry.find(name);
  return it == registry.end() ? nullptr : &it->second;
}

std::vector<std::string> GetValidActions() {
  std::vector<std::string> names;
  for (const auto& [name, action] : actionRegistry()) names.push_back(name);
  return names;  // std::map keeps them in byte order already
}
