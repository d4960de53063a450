// The systemd unit's command lines, read from the unit file and run as
// systemd would run them for one instance, against the fake provider with
// stub WireGuard tools: boots, a crash in between, and shutdowns.
#include <gtest/gtest.h>

#include <sstream>

#include "action_sandbox.h"
#include "wireguard_config.h"

namespace {

struct UnitCommand {
  bool failureIgnored = false;  // the "-" prefix
  std::vector<std::string> argv;
};

// Expands the specifiers the unit may use: %i and %I (the instance name; ours
// needs no escaping), %E (the configuration root, /etc for the system's
// manager) and %%. Any other specifier fails the test, so that a new one in
// the unit gets its meaning here too.
std::string Expand(std::string_view text, const std::string& instance,
                   const std::string& configRoot) {
  std::string out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    const char specifier = i + 1 < text.size() ? text[++i] : '\0';
    if (specifier == 'i' || specifier == 'I') {
      out += instance;
    } else if (specifier == 'E') {
      out += configRoot;
    } else if (specifier == '%') {
      out += '%';
    } else {
      ADD_FAILURE() << "specifier %" << specifier << " in: " << text;
    }
  }
  return out;
}

// Every `key=` line of the unit's [Service] section, in order, split at
// blanks as systemd splits a command line without quotes.
std::vector<UnitCommand> Commands(const std::string& unit, const std::string& key,
                                  const std::string& instance, const std::string& configRoot) {
  std::vector<UnitCommand> commands;
  std::string section;
  for (const std::string& line : Lines(unit)) {
    if (line.starts_with("[")) section = line;
    if (section != "[Service]" || !line.starts_with(key + "=")) continue;
    std::string value = line.substr(key.size() + 1);
    EXPECT_EQ(value.find_first_of("\"'\\@:+!"), std::string::npos)
        << "quoting or a prefix this test does not read: " << line;
    UnitCommand command;
    if (value.starts_with("-")) {
      command.failureIgnored = true;
      value.erase(0, 1);
    }
    std::istringstream words(Expand(value, instance, configRoot));
    for (std::string word; words >> word;) command.argv.push_back(word);
    commands.push_back(std::move(command));
  }
  return commands;
}

class SystemdUnit : public testing::Test {
 protected:
  SystemdUnit() {
    const Account account = Provider().CurrentAccount();
    WriteFile(etc_ + "/quorvix/home.yaml",
              "account:\n  username: " + account.username + "\n  password: " + account.password +
                  "\nconnection:\n  server: Amsterdam\nwireguard-config:\n  filename: " + wgFile_ +
                  "\n",
              0600);
  }

  FakeProvider& Provider() { return sandbox_.provider; }

  // Runs the commands of these keys in order, as systemd does for a start
  // (ExecStartPre, ExecStart) or a stop (ExecStop); true when the job
  // succeeded. The program is the one built here, wherever systemd's search
  // path would find it.
  bool Run(const std::vector<std::string>& keys) {
    const std::string unit = ReadFile(QUORVIX_SYSTEMD_UNIT);
    EXPECT_FALSE(unit.empty()) << QUORVIX_SYSTEMD_UNIT;
    for (const std::string& key : keys) {
      std::vector<UnitCommand> commands = Commands(unit, key, "home", etc_);
      EXPECT_FALSE(commands.empty()) << "no " << key;
      for (UnitCommand& command : commands) {
        if (command.argv.empty() || command.argv[0] != "quorvix-wg") {
          ADD_FAILURE() << key << " does not run quorvix-wg by name";
          return false;
        }
        command.argv[0] = ProgramPath();
        RunResult r = RunProgram(command.argv, sandbox_.options);
        if (r.exitCode != 0 && !command.failureIgnored) {
          ADD_FAILURE() << key << " failed: " << r.out << r.err;
          return false;
        }
      }
    }
    return true;
  }
  bool Start() { return Run({"ExecStartPre", "ExecStart"}); }
  bool Stop() { return Run({"ExecStop"}); }

  // The connection id the WireGuard file records, or "" for none.
  std::string RecordedId() const {
    Result<WireGuardConnectionDetails> details = ReadWireGuardConfig(wgFile_);
    return details ? details->ConnectionId : "";
  }

  ActionSandbox sandbox_;
  const std::string etc_ = sandbox_.Path("etc");
  const std::string wgFile_ = sandbox_.Path("wg0.conf");
};

TEST_F(SystemdUnit, ConnectsAtStartAndDisconnectsAtStopAlsoAfterACrash) {
  // First boot: nothing recorded yet, so the clean-up before connecting
  // fails, and that is ignored.
  ASSERT_TRUE(Start());
  ASSERT_EQ(Provider().Connections().size(), 1u);
  const std::string first = Provider().Connections()[0].id;
  EXPECT_EQ(RecordedId(), first);
  EXPECT_EQ(sandbox_.tools.Calls(),
            (std::vector<std::string>{"wg-quick down " + wgFile_, "wg-quick up " + wgFile_}));

  // A crash or power cut: no stop ran, the file still records a live
  // connection. The next start deletes it before connecting anew.
  ASSERT_TRUE(Start());
  ASSERT_EQ(Provider().Connections().size(), 1u);
  const std::string second = Provider().Connections()[0].id;
  EXPECT_NE(second, first);
  EXPECT_EQ(RecordedId(), second);
  ASSERT_EQ(RequestsWithMethod(Provider(), "DELETE").size(), 1u);
  EXPECT_NE(RequestsWithMethod(Provider(), "DELETE")[0].target.find(first), std::string::npos);

  ASSERT_TRUE(Stop());
  EXPECT_TRUE(Provider().Connections().empty());
  EXPECT_EQ(ReadFile(wgFile_), kDisconnectedMarker);

  // A normal boot after a clean shutdown: the marker needs no clean-up.
  ASSERT_TRUE(Start());
  EXPECT_EQ(Provider().Connections().size(), 1u);
  ASSERT_TRUE(Stop());
  EXPECT_TRUE(Provider().Connections().empty());
  EXPECT_EQ(ReadFile(wgFile_), kDisconnectedMarker);
  EXPECT_EQ(RequestsWithMethod(Provider(), "DELETE").size(), 3u);
}

}  // namespace
