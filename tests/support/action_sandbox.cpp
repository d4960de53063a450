/*
 * Builds on CliSandbox a machine where the program reaches only the fake provider and the stub
 * tools. The constructor hands the sandbox to the provider's Configure and puts the stub directory
 * alone on PATH. WriteConfig and Transcript then prepare a run and perform it. The free helpers
 * inspect the results afterwards: they split output into lines, pick recorded requests by method,
 * and cut a transcript at its log entry. PublicKeyOf derives a WireGuard public key to compare
 * against what the program wrote.
 */
#include "action_sandbox.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <regex>

#include "base64.h"
#include "wireguard_keys.h"

// The stubs live in "bin" under the sandbox home, so they go away with it.
ActionSandbox::ActionSandbox() : tools(Path("bin")) {
  provider.Configure(*this);
  // This overwrites the login-shell PATH that CliSandbox preset, so any tool looked up by name
  // resolves only to a stub.
  options.env["PATH"] = tools.Dir();
}

void ActionSandbox::WriteConfig(std::string_view rest) const {
  const Account account = provider.CurrentAccount();
  // The password line ends in a newline, so `rest` starts a top-level key. For example, user "u",
  // password "p" and rest "connection:\n" give "account:\n  username: u\n  password:
  // p\nconnection:\n".
  WriteDefaultConfig("account:\n  username: " + account.username +
                     "\n  password: " + account.password + "\n" + std::string(rest));
}

RunResult ActionSandbox::Transcript(const std::vector<std::string>& args) const {
  std::vector<std::string> argv{ProgramPath()};
  argv.insert(argv.end(), args.begin(), args.end());
  RunOptions merged = options;
  // Only the copy is changed, so Run keeps separate streams.
  merged.mergeStderr = true;
  return RunProgram(argv, merged);
}

// "a\nb" gives ["a","b"], "a\n" gives ["a"] with no empty last line, and "" gives no lines.
std::vector<std::string> Lines(std::string_view text) {
  std::vector<std::string> lines;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    lines.emplace_back(text.substr(0, nl));
    if (nl == std::string_view::npos) break;
    text.remove_prefix(nl + 1);
  }
  return lines;
}

std::vector<RecordedRequest> RequestsWithMethod(const FakeProvider& provider,
                                                std::string_view method) {
  std::vector<RecordedRequest> found;
  for (RecordedRequest& r : provider.Requests()) {
    if (r.method == method) found.push_back(std::move(r));
  }
  return found;
}

SplitTranscript SplitAtLogEntry(const std::string& transcript) {
  // There is no ^ anchor, so the first date-time anywhere is found, after any earlier output
  // lines.
  static const std::regex kPrefix(R"(\d{4}/\d{2}/\d{2} \d{2}:\d{2}:\d{2} )");
  std::smatch m;
  if (!std::regex_search(transcript, m, kPrefix)) {
    ADD_FAILURE() << "no log entry in: " << transcript;
    return {transcript, ""};
  }
  const size_t at = static_cast<size_t>(m.position(0));
  return {transcript.substr(0, at), LogEntryText(transcript.substr(at))};
}

std::string PublicKeyOf(const std::string& privateKey) {
  Result<std::vector<uint8_t>> bytes = Base64Decode(privateKey);
  // The copy below needs exactly kWireGuardKeyLength bytes.
  if (!bytes || bytes->size() != kWireGuardKeyLength) return "";
  WireGuardKeyBytes scalar;
  std::copy(bytes->begin(), bytes->end(), scalar.begin());
  Result<WireGuardKeyBytes> point = X25519BasePoint(scalar);
  return point ? Base64Encode(*point) : "";
}
