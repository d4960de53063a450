// Running the built quorvix-wg in a throwaway home, as a user would.
#pragma once

#include <string>
#include <vector>

#include "files.h"
#include "program_runner.h"

// A sandbox for one run of the program: its own HOME (with no configuration
// file unless a test writes one) and an environment holding only what a
// login shell would.
class CliSandbox {
 public:
  CliSandbox();

  const std::string& Home() const { return dir_.Path(); }
  std::string Path(std::string_view name) const { return dir_ / name; }
  // $HOME/.config/quorvix/config.yaml, where the program looks by default.
  std::string DefaultConfigPath() const;
  void WriteDefaultConfig(std::string_view yaml) const;

  RunOptions options;  // env preset; tests add or remove variables

  // Runs quorvix-wg with these arguments (argument zero is added).
  RunResult Run(const std::vector<std::string>& args) const;

 private:
  TempDir dir_;
};

// The built program.
std::string ProgramPath();

// The standard banner line.
std::string Banner();

// Checks that `err` is one log entry (a date-time prefix close to now, then
// text ending in a newline) and returns the text after the prefix. Reports a
// test failure and returns `err` unchanged otherwise.
std::string LogEntryText(const std::string& err);
