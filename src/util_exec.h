// Running the WireGuard tools as child processes: PATH search, no shell,
// standard input from /dev/null, and a retry under sudo on a permission failure.
#pragma once

#include <string>
#include <vector>

#include "error.h"

// Runs the program with both output streams inherited; waits for it.
Status runCommand(const std::string& program, const std::vector<std::string>& args);

// Runs the program with its standard error captured; when it fails and said
// "Operation not permitted", runs it again under sudo, otherwise copies what
// it said to standard error.
Status runCommandWithSudoRetry(const std::string& program, const std::vector<std::string>& args);

// The result for a child's wait status: success for exit status 0, else
// "exit status N" or "signal: <description>[ (core dumped)]".
Status WaitStatusResult(int waitStatus);
