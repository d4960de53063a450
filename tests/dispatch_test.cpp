// The program's start: banner, action word, dispatch and fatal reporting.
#include <gtest/gtest.h>

#include "cli.h"

namespace {

// The accepted action words, in the order the usage error lists them. Every expected log line in
// this file embeds this exact list.
const std::string kActions = "connect, disconnect, help, list, status";

// Matching is exact and the action must come first. "Help" is rejected for its case, and
// "-verbose" before "help" is taken as the action word itself. An empty argument is quoted as ''.
TEST(Dispatch, MissingOrUnknownActionIsAUsageError) {
  struct Case {
    std::vector<std::string> args;
    std::string log;
  } cases[] = {
      {{}, "Usage: missing subcommand: must be one of: " + kActions + "\n"},
      {{"Help"}, "Usage: invalid subcommand 'Help': must be one of: " + kActions + "\n"},
      {{"-verbose", "help"},
       "Usage: invalid subcommand '-verbose': must be one of: " + kActions + "\n"},
      {{"-h"}, "Usage: invalid subcommand '-h': must be one of: " + kActions + "\n"},
      {{""}, "Usage: invalid subcommand '': must be one of: " + kActions + "\n"},
  };
  CliSandbox sandbox;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    RunResult r = sandbox.Run(c.args);
    EXPECT_EQ(r.exitCode, 1);
    // A usage error still prints the banner on stdout, and nothing else.
    EXPECT_EQ(r.out, Banner());
    EXPECT_EQ(LogEntryText(r.err), c.log);
  }
}

// The sandbox sets no credentials, so the list action's validation fails. The failure is reported
// under the config-loading prefix, with exit code 1.
TEST(Dispatch, ValidatorFailureIsReportedAsConfigFailure) {
  CliSandbox sandbox;
  RunResult r = sandbox.Run({"list"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(LogEntryText(r.err),
            "Failed to load config: username and password must be provided via config file or "
            "environment variables for 'list' action\n");
}

}  // namespace
