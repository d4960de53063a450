// A user's machine for the actions that talk to the provider and to the
// WireGuard tools: a throwaway home, the fake provider behind the proxy
// variables, and stub wg-quick, wg and sudo as the only programs on PATH (so
// that no real tool can ever run from a test).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "cli.h"
#include "fake_provider.h"
#include "stub_tools.h"

class ActionSandbox : public CliSandbox {
 public:
  ActionSandbox();

  FakeProvider provider;
  StubTools tools;

  // Writes the default configuration file: the provider's account, then
  // `rest` (YAML for the other top-level keys, such as "connection:").
  void WriteConfig(std::string_view rest) const;

  // Runs with standard error merged into standard output, as `2>&1` shows
  // it: one transcript in the order things happened.
  RunResult Transcript(const std::vector<std::string>& args) const;
};

// The lines of a text, each without its line feed; a last line without one
// counts too.
std::vector<std::string> Lines(std::string_view text);

// The requests the provider received whose method is `method`.
std::vector<RecordedRequest> RequestsWithMethod(const FakeProvider& provider,
                                                std::string_view method);

// Splits a transcript at its one log entry: what came before it, and the
// entry's text after the date-time prefix (checked by LogEntryText). Reports
// a failure and returns the whole transcript as the first part when there is
// no entry.
struct SplitTranscript {
  std::string before;
  std::string entry;
};
SplitTranscript SplitAtLogEntry(const std::string& transcript);

// The WireGuard public key, as Base64, of a private key given as Base64; ""
// when the text is not a key.
std::string PublicKeyOf(const std::string& privateKey);
