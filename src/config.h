// The run's settings (Config) and their loading from the command line, the
// YAML configuration file and the QUORVIX_ environment overlay.
#pragma once

#include <string>

#include "error.h"

struct WireGuardConfig {
  std::string Filename;    // yaml: filename
  bool IgnoreDNS = false;  // yaml: ignoredns
  std::string PostUp;      // yaml: postup
  std::string PostDown;    // yaml: postdown
  bool WgQuick = false;    // yaml: wg-quick
};

struct Config {
  struct {
    std::string ServerIdentifier;  // yaml: server
  } Connection;                    // yaml: connection
  struct {
    std::string Username;             // yaml: username
    std::string Password;             // yaml: password
  } Account;                          // yaml: account
  ::WireGuardConfig WireGuardConfig;  // yaml: wireguard-config
  std::string Action;                 // yaml: action (always the command line's word)
  bool Verbose = false;               // yaml: verbose
};

// Builds the run's Config from argv, the configuration file and the
// environment, and runs the chosen action's validator. Ends the process
// itself on an option error (status 2) or a help request (status 0).
Result<Config> NewConfig(int argc, char** argv);

// $XDG_CONFIG_HOME/quorvix/config.yaml, else $HOME/.config/quorvix/config.yaml,
// else /etc/quorvix/config.yaml, lexically normalised.
std::string getDefaultConfigPath();

// Whether the option was on the command line of this run, in any form.
bool isFlagProvided(std::string_view name);
