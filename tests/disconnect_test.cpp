// quorvix-wg disconnect as a user runs it: on files that connect wrote and
// on files edited by hand, against the fake provider, with stub WireGuard
// tools as the only programs on PATH.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "action_sandbox.h"
#include "wireguard_config.h"

namespace {

// Prefix of the log entry written when the action fails with exit status 1; every fatal
// expectation below starts with it.
const std::string kFatal = "Action execution failed: ";
const std::string kAttempting = "Attempting to bring down WireGuard interface with wg-quick...\n";
// Printed when the file already holds the disconnected marker; its second line matches the last
// line of Disconnected(), so the output still reports the file as updated.
const std::string kAlreadyDisconnected =
    "Config file already shows disconnected state.\n"
    "Config file updated with disconnected status: wg0.conf\n";
// The cause of the failure follows on the same line, and an optional hint follows on the next.
const std::string kWgQuickWarning =
    "Warning: 'wg-quick down' failed, this may be because the interface is already down: ";
// A well-formed Base64 preshared key that passes the file checks but differs from the key connect
// registers, so the provider refuses a delete that carries it.
const std::string kPsk = "MDEyMzQ1Njc4OWFiY2RlZjAxMjM0NTY3ODlhYmNkZWY=";
// The same path as the New York case below; hand-written files use it as their URL marker.
const std::string kSpokeUrl = "https://api.quorvix.io/quorvix/spokes/us4-spoke/wg/connections";

// Expected standard output after the banner for a successful delete of id, in order: id found,
// provider result, file rewritten.
std::string Disconnected(const std::string& id) {
  return "Found ConnectionId: " + id +
         ". Disconnecting...\n"
         "Disconnect successful: true\n"
         "Config file updated with disconnected status: wg0.conf\n";
}

// Runs connect for the location and returns what the provider registered.
// The configuration is then left without any account: disconnect needs none.
RegisteredConnection Connect(ActionSandbox& sandbox, const std::string& location = "Amsterdam") {
  sandbox.WriteConfig("wireguard-config:\n  filename: wg0.conf\n");
  RunResult r = sandbox.Run({"connect", "-server", location});
  // EXPECT rather than ASSERT, so a failed connect still returns; the empty RegisteredConnection
  // returned then has an empty id, which callers check.
  EXPECT_EQ(r.exitCode, 0) << r.err;
  sandbox.WriteDefaultConfig("wireguard-config:\n  filename: wg0.conf\n");
  auto connections = sandbox.provider.Connections();
  // back() is the latest registration, since one sandbox may connect more than once.
  return connections.empty() ? RegisteredConnection{} : connections.back();
}

// Each test gets its own sandbox, and File() reads wg0.conf as it currently sits inside it.
class DisconnectTest : public testing::Test {
 protected:
  RegisteredConnection Connect(const std::string& location = "Amsterdam") {
    return ::Connect(sandbox_, location);
  }
  std::string File() const { return ReadFile(sandbox_.Path("wg0.conf")); }

  ActionSandbox sandbox_;
};

// Both cases share sandbox_, so the second connect overwrites wg0.conf, and the provider's
// registry is expected to be empty again after each pass.
TEST_F(DisconnectTest, DeletesTheConnectionWhereItWasMadeAndLeavesTheMarker) {
  const struct {
    std::string location;
    std::string host;  // the host the proxy was asked to reach
    std::string path;  // of the connection URL, without the id
  } cases[] = {
      {"Amsterdam", "nl-ams-001.servers.quorvix.io", "/quorvix/wg/connections"},
      {"New York", "api.quorvix.io", "/quorvix/spokes/us4-spoke/wg/connections"},
  };
  for (const auto& [location, host, path] : cases) {
    SCOPED_TRACE(location);
    const RegisteredConnection c = Connect(location);
    ASSERT_FALSE(c.id.empty());
    // Counted after connect, so the disconnect must add exactly one request: the DELETE.
    const size_t before = sandbox_.provider.Requests().size();

    RunResult r = sandbox_.Run({"disconnect"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, Banner() + Disconnected(c.id));
    EXPECT_EQ(r.err, "");

    auto requests = sandbox_.provider.Requests();
    ASSERT_EQ(requests.size(), before + 1);
    const RecordedRequest& del = requests.back();
    EXPECT_EQ(del.method, "DELETE");
    // The proxy tunnel target and the Host header inside it must both name the location's host,
    // for example nl-ams-001.servers.quorvix.io:443 for Amsterdam.
    EXPECT_EQ(del.connectTarget, host + ":443");
    EXPECT_EQ(del.Host(), host);
    // For example "/quorvix/wg/connections/" followed by the id for Amsterdam.
    EXPECT_EQ(del.target, path + "/" + c.id);
    EXPECT_EQ(del.Header("Wireguard-Psk"), c.presharedKey);
    // Only the preshared key: no account credentials, no realm.
    for (const char* name : {"Username", "Password", "X-QV-Realm"}) {
      EXPECT_EQ(del.Header(name), std::nullopt) << name;
    }
    EXPECT_EQ(del.body, "");
    EXPECT_TRUE(sandbox_.provider.Connections().empty());

    EXPECT_EQ(File(), kDisconnectedMarker);
    // The size is pinned as well as the contents.
    EXPECT_EQ(File().size(), 74u);
    // stat's result is not checked; st starts zeroed, so a missing file gives mode 0 and fails the
    // expectation.
    struct stat st{};
    stat(sandbox_.Path("wg0.conf").c_str(), &st);
    EXPECT_EQ(st.st_mode & 0777, 0600u) << "the rewritten file keeps its permissions";

    // A second run finds the marker and asks nobody anything.
    r = sandbox_.Run({"disconnect"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, Banner() + kAlreadyDisconnected);
    EXPECT_EQ(r.err, "");
    // The count is unchanged: the marker run sent no request.
    EXPECT_EQ(sandbox_.provider.Requests().size(), before + 1);
    EXPECT_EQ(File(), kDisconnectedMarker);
  }
  // No -wg-quick flag was given, so across both locations and all four runs no tool was started.
  EXPECT_TRUE(sandbox_.tools.Calls().empty());
}

// wg-quick down runs first, and its failure is only a warning: the
// transcript shows the warning between the lines around it.
TEST(Disconnect, WgQuickDownFailureIsOnlyAWarning) {
  // Only the missing case sets hint; cause is empty only in the success case.
  struct Case {
    std::string name;
    int exitStatus;
    std::string err;     // what the stub writes on standard error
    std::string script;  // run by the stub first
    bool missing = false;
    std::string cause;  // empty: success
    std::string hint;   // the line after the warning
  } cases[] = {
      {"succeeds", 0, "[#] ip link delete dev wg0\n", "", false, ""},
      {"fails", 1, "wg-quick: `wg0' is not a WireGuard interface\n", "", false, "exit status 1"},
      {"killed", 0, "", "kill -KILL $$\n", false, "signal: killed"},
      {"missing", 0, "", "", true, "exec: \"wg-quick\": executable file not found in $PATH",
       "Hint: wg-quick and wg come with the wireguard-tools package: install it (apt-get install "
       "wireguard-tools).\n"},
  };
  // A fresh sandbox per case keeps a stub's answer, script or removal from reaching the next case.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ActionSandbox sandbox;
    const RegisteredConnection connection = Connect(sandbox);
    // In the killed case the script kills the stub's own shell with SIGKILL before the answer
    // applies, so its exit status 0 is never used and the cause reads "signal: killed".
    sandbox.tools.Answer("wg-quick", c.exitStatus, "", c.err);
    sandbox.tools.Script("wg-quick", c.script);
    if (c.missing) sandbox.tools.Remove("wg-quick");

    // Transcript puts the log entries into r.out, so SplitAtLogEntry can check what came before
    // the warning.
    RunResult r = sandbox.Transcript({"disconnect", "-wg-quick=true"});
    EXPECT_EQ(r.exitCode, 0);
    // On success the stub's standard error passes through, followed by the "interface is down"
    // line.
    if (c.cause.empty()) {
      EXPECT_EQ(r.out, Banner() + kAttempting + c.err + "WireGuard interface is down.\n" +
                           Disconnected(connection.id));
    } else {
      // The warning comes after the stub's standard error and before the disconnect lines, which
      // carry on in the same entry.
      SplitTranscript split = SplitAtLogEntry(r.out);
      EXPECT_EQ(split.before, Banner() + kAttempting + c.err);
      EXPECT_EQ(split.entry,
                kWgQuickWarning + c.cause + "\n" + c.hint + Disconnected(connection.id));
    }
    EXPECT_EQ(ReadFile(sandbox.Path("wg0.conf")), kDisconnectedMarker);
    EXPECT_TRUE(sandbox.provider.Connections().empty());

    // On the marker, wg-quick down still runs first; then nothing else.
    r = sandbox.Transcript({"disconnect", "-wg-quick=true"});
    EXPECT_EQ(r.exitCode, 0);
    if (c.cause.empty()) {
      EXPECT_EQ(r.out, Banner() + kAttempting + c.err + "WireGuard interface is down.\n" +
                           kAlreadyDisconnected);
    } else {
      SplitTranscript split = SplitAtLogEntry(r.out);
      EXPECT_EQ(split.entry, kWgQuickWarning + c.cause + "\n" + c.hint + kAlreadyDisconnected);
    }
    // Two identical calls, one per run, each with the absolute path of wg0.conf; the removed stub
    // records nothing.
    const std::vector<std::string> down(2, "wg-quick down " + sandbox.Path("wg0.conf"));
    EXPECT_EQ(sandbox.tools.Calls(), c.missing ? std::vector<std::string>{} : down);
  }
}

// The interface goes down before the file is read: a file that cannot be
// read still gets wg-quick down first.
TEST_F(DisconnectTest, WgQuickDownRunsBeforeTheFileIsRead) {
  // Here wg-quick is switched on by the configuration instead of the flag, and no wg0.conf exists
  // in the sandbox.
  sandbox_.WriteDefaultConfig("wireguard-config:\n  filename: wg0.conf\n  wg-quick: true\n");
  RunResult r = sandbox_.Transcript({"disconnect"});
  EXPECT_EQ(r.exitCode, 1);
  SplitTranscript split = SplitAtLogEntry(r.out);
  EXPECT_EQ(split.before, Banner() + kAttempting + "WireGuard interface is down.\n");
  EXPECT_EQ(split.entry, kFatal +
                             "WireGuard operation failed: Failed to read connection details "
                             "from wg0.conf: could not open wireguard config file wg0.conf: "
                             "open wg0.conf: no such file or directory\n");
  // Exactly one call, made even though the run then failed.
  EXPECT_EQ(sandbox_.tools.Calls(),
            std::vector<std::string>{"wg-quick down " + sandbox_.Path("wg0.conf")});
}

TEST_F(DisconnectTest, FilesEditedByHandFailWithTheirErrorKind) {
  // Pieces joined below into hand-edited files.
  const std::string id = "# Quorvix-Connection-ID = c-1\n";
  const std::string url = "# Quorvix-WgUrl = " + kSpokeUrl + "\n";
  const std::string psk = "PresharedKey = " + kPsk + "\n";
  const std::string read =
      kFatal + "WireGuard operation failed: Failed to read connection details from wg0.conf: ";
  // Unlike the other read errors, this message has no "WireGuard operation failed" wrapper; an
  // empty PresharedKey value is treated the same as a missing one.
  const std::string noPsk =
      kFatal + "invalid config: Could not find ConnectionId or PresharedKey in wg0.conf\n";
  struct Case {
    std::string name;
    std::optional<std::string> file;  // nullopt: no file at all
    std::string out;                  // after the banner
    std::string log;
  } cases[] = {
      {"no preshared key", id + url + "[Peer]\n", "", noPsk},
      {"empty preshared key", id + url + "[Peer]\nPresharedKey = \n", "", noPsk},
      {"no URL marker", id + psk, "Found ConnectionId: c-1. Disconnecting...\n",
       kFatal + "API failure: Disconnect API call failed: Delete \"/c-1\": unsupported protocol "
                "scheme \"\"\n"},
      {"plain HTTP URL", id + "# Quorvix-WgUrl = http://api.quorvix.io/x\n" + psk,
       "Found ConnectionId: c-1. Disconnecting...\n",
       kFatal + "API failure: Disconnect API call failed: Delete \"http://api.quorvix.io/x/c-1\": "
                "unsupported protocol scheme \"http\"\n"},
      {"no connection id", url + psk, "",
       read + "Quorvix-Connection-ID not found in config file\n"},
      {"empty connection id", "# Quorvix-Connection-ID =\n" + url + psk, "",
       read + "Quorvix-Connection-ID not found in config file\n"},
      {"preshared key not Base64", id + url + "PresharedKey = not a key\n", "",
       read + "invalid PresharedKey in config file (base64 decode failed): illegal base64 data at "
              "input byte 3\n"},
      {"preshared key of 16 bytes", id + url + "PresharedKey = MDEyMzQ1Njc4OWFiY2RlZg==\n", "",
       read + "invalid PresharedKey length in config file: got 16, expected 32\n"},
      {"missing file", std::nullopt, "",
       read + "could not open wireguard config file wg0.conf: open wg0.conf: no such file or "
              "directory\n"},
      {"a directory", std::nullopt, "", read + "wg0.conf is a directory, not a regular file\n"},
      // The id becomes the last segment of the URL the delete goes to.
      {"id reaching another path",
       "# Quorvix-Connection-ID = a/b/../../../../settings\n" + url + psk, "",
       read + "connection id \"a/b/../../../../settings\" is not a URL path segment\n"},
      {"id cut short by a NUL",
       "# Quorvix-Connection-ID = ab" + std::string(1, '\0') + "cd\n" + url + psk, "",
       read + "connection id \"ab\\x00cd\" is not a URL path segment\n"},
  };
  // Written once; each case rebuilds only wg0.conf.
  sandbox_.WriteDefaultConfig("wireguard-config:\n  filename: wg0.conf\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // remove_all also clears the directory left by an earlier case.
    std::filesystem::remove_all(sandbox_.Path("wg0.conf"));
    if (c.file) WriteFile(sandbox_.Path("wg0.conf"), *c.file, 0600);
    // The directory case has no file contents, so the path is created as a directory here instead.
    if (c.name == "a directory") std::filesystem::create_directory(sandbox_.Path("wg0.conf"));
    RunResult r = sandbox_.Run({"disconnect"});
    EXPECT_EQ(r.exitCode, 1);
    // Only the two URL cases get past reading, and they print the found-id line before the delete
    // fails.
    EXPECT_EQ(r.out, Banner() + c.out);
    EXPECT_EQ(LogEntryText(r.err), c.log);
    // A failed run leaves a hand-edited file byte for byte as it was, with no marker written.
    if (c.file) {
      EXPECT_EQ(File(), *c.file);
    }
  }
  // This holds for the URL cases too: an unsupported scheme fails in the client before any request
  // reaches the provider.
  EXPECT_TRUE(sandbox_.provider.Requests().empty()) << "nothing may be sent for such files";
}

TEST_F(DisconnectTest, ProviderRefusalKeepsTheFileForAnotherTry) {
  const RegisteredConnection c = Connect();
  const std::string connected = File();
  const std::string found = "Found ConnectionId: " + c.id + ". Disconnecting...\n";
  const std::string failed = kFatal + "API failure: Disconnect API call failed: ";

  // Only 204 counts as deleted.
  sandbox_.provider.AddOverride(
      {.method = "DELETE", .once = true, .reply = Reply{200, std::nullopt, "", {}}});
  RunResult r = sandbox_.Run({"disconnect"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, Banner() + found);
  EXPECT_EQ(LogEntryText(r.err), failed + "API request failed with status: 200 OK\n");
  // The file is untouched, so a later run still has the id and the key.
  EXPECT_EQ(File(), connected);

  // A preshared key edited in the file: the provider refuses.
  std::string edited = connected;
  // Swaps the registered key for kPsk; the key stays well-formed, so the request goes out and the
  // provider answers 403.
  edited.replace(edited.find(c.presharedKey), c.presharedKey.size(), kPsk);
  WriteFile(sandbox_.Path("wg0.conf"), edited);
  r = sandbox_.Run({"disconnect"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(LogEntryText(r.err), failed + "API request failed with status: 403 Forbidden\n");
  EXPECT_EQ(File(), edited);
  // The connection survives both refused attempts.
  EXPECT_EQ(sandbox_.provider.Connections().size(), 1u);

  // With the file as connect left it, the next run succeeds.
  WriteFile(sandbox_.Path("wg0.conf"), connected);
  r = sandbox_.Run({"disconnect"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, Banner() + Disconnected(c.id));
  EXPECT_TRUE(sandbox_.provider.Connections().empty());
}

// The provider has deleted the connection but the marker cannot be written
// (here: a file-size limit of zero, which holds for root too): a warning,
// and success.
TEST_F(DisconnectTest, MarkerWriteFailureIsOnlyAWarning) {
  const RegisteredConnection c = Connect();
  // A copy of the sandbox's options, with standard error merged into r.out so SplitAtLogEntry sees
  // the warning in order.
  RunOptions options = sandbox_.options;
  options.mergeStderr = true;
  // The shell sets the file-size limit to zero and ignores SIGXFSZ, so the write fails with "file
  // too large" instead of killing the process; exec then replaces the shell with the program ($0)
  // and passes "disconnect" as $@.
  RunResult r = RunProgram({"/bin/sh", "-c", "ulimit -f 0; trap '' XFSZ; exec \"$0\" \"$@\"",
                            ProgramPath(), "disconnect"},
                           options);
  // Exit status 0 although the marker could not be written.
  EXPECT_EQ(r.exitCode, 0);
  SplitTranscript split = SplitAtLogEntry(r.out);
  EXPECT_EQ(split.before, Banner() + "Found ConnectionId: " + c.id + ". Disconnecting...\n" +
                              "Disconnect successful: true\n");
  EXPECT_EQ(
      split.entry,
      "Warning: Failed to update config file after disconnect: write wg0.conf: file too large\n");
  // The provider side still completed the delete.
  EXPECT_TRUE(sandbox_.provider.Connections().empty());
}

}  // namespace
