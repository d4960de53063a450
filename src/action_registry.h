// The registry of actions: each action's name with its handler and its
// validator. Configuration loading looks the action word up here, so the
// registry knows the run's Config only by name.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "error.h"

struct Config;

using ActionFunc = Status (*)(const Config&);

struct Action {
  std::string Name;
  ActionFunc Handler = nullptr;
  ActionFunc Validator = nullptr;  // may be null: every Config is acceptable
};

// Adds an action; a name registered twice aborts the process.
void RegisterAction(std::string name, ActionFunc handler, ActionFunc validator);
// The action of that name, or nullptr.
const Action* GetAction(std::string_view name);
// All registered names in ascending byte order.
std::vector<std::string> GetValidActions();
