// A whole session as a user lives it: connect with wg-quick, look at the
// status, disconnect twice, look again, all against one fake provider. Every
// transcript is kept and searched for secrets at the end.
#include <gtest/gtest.h>

#include "action_sandbox.h"
#include "wireguard_config.h"

namespace {

const std::string kRemoteHeader = "\nRemote Status (API):\n-------------------\n";
const std::string kLocalHeader =
    "\nLocal Status (WireGuard Config):\n--------------------------------\n";
const std::string kInterfaceHeader = "\nInterface Status:\n----------------\n";

TEST(Flow, ConnectStatusDisconnectTwice) {
  ActionSandbox sandbox;
  // This config picks Amsterdam and wg-quick. Connect therefore writes wg0.conf and then runs the
  // sandbox's wg-quick tool, whose answers are set just below.
  sandbox.WriteConfig(
      "connection:\n  server: Amsterdam\n"
      "wireguard-config:\n  filename: wg0.conf\n  wg-quick: true\n");
  const std::string up = "[#] ip link add wg0 type wireguard\n";
  const std::string down = "[#] ip link delete dev wg0\n";
  const std::string shown = "interface: wg0\n  listening port: 55555\n";
  // The text in the fourth argument shows up in the transcript between the program's own lines.
  sandbox.tools.Answer("wg-quick", 0, "", up);
  sandbox.tools.Answer("wg", 0, shown);
  std::vector<std::string> transcripts;
  // Runs one action, requires exit 0 and keeps the output. The final secret scan then covers every
  // transcript of the session.
  auto step = [&](const std::vector<std::string>& args) {
    RunResult r = sandbox.Transcript(args);
    EXPECT_EQ(r.exitCode, 0) << r.out;
    transcripts.push_back(r.out);
    return r.out;
  };

  std::string out = step({"connect"});
  auto connections = sandbox.provider.Connections();
  ASSERT_EQ(connections.size(), 1u);
  // Taken by value, so its id, url and preshared key stay usable after disconnect empties the
  // provider's list.
  const RegisteredConnection c = connections[0];
  EXPECT_EQ(c.location, "Amsterdam");
  EXPECT_EQ(out, Banner() +
                     "Found location: Amsterdam (), connecting...\n"
                     "Successfully wrote WireGuard configuration to wg0.conf\n"
                     "Attempting to bring up WireGuard interface with wg-quick...\n" +
                     up + "WireGuard interface is up.\n");
  const std::string file = ReadFile(sandbox.Path("wg0.conf"));
  std::string privateKey;
  for (const std::string& line : Lines(file)) {
    // 13 is the length of "PrivateKey = ", so substr keeps just the key.
    if (line.starts_with("PrivateKey = ")) privateKey = line.substr(13);
  }
  // 44 characters is the base64 length of a 32-byte WireGuard key. This also gives the secret scan
  // a real key to look for.
  ASSERT_EQ(privateKey.size(), 44u);

  out = step({"status", "-verbose"});
  EXPECT_EQ(out, Banner() + kRemoteHeader +
                     "Connected State: true\nQuorvix IP Address: 198.51.100.7\n"
                     "Connected Server: nl-ams-001\nGeo Location: Amsterdam NL\n" +
                     kLocalHeader + "Reading config file: wg0.conf\n" +
                     "Local connection details found:\n  Connection ID: " + c.id +
                     "\n  WireGuard URL: " + c.url + "\n  Preshared Key: [configured]\n" +
                     kInterfaceHeader + "Checking interface: wg0\n" + shown);
  // Status only reads: the provider still holds exactly the one registration.
  EXPECT_EQ(sandbox.provider.Connections().size(), 1u);

  sandbox.tools.Answer("wg-quick", 0, "", down);
  const std::string attempting = "Attempting to bring down WireGuard interface with wg-quick...\n";
  out = step({"disconnect"});
  EXPECT_EQ(out, Banner() + attempting + down + "WireGuard interface is down.\n" +
                     "Found ConnectionId: " + c.id + ". Disconnecting...\n" +
                     "Disconnect successful: true\n" +
                     "Config file updated with disconnected status: wg0.conf\n");
  EXPECT_TRUE(sandbox.provider.Connections().empty());
  // After disconnect the file holds only the marker, so the keys it held are gone from disk.
  EXPECT_EQ(ReadFile(sandbox.Path("wg0.conf")), kDisconnectedMarker);

  // The interface is gone now: wg-quick down fails, which is only a warning.
  sandbox.tools.Answer("wg-quick", 1, "", "wg-quick: `wg0' is not a WireGuard interface\n");
  // The request count is saved so the second disconnect can be shown to send nothing to the
  // provider.
  const size_t requests = sandbox.provider.Requests().size();
  out = step({"disconnect"});
  // The tool's failure text comes before the program's log entry. Splitting there lets each part
  // be compared exactly.
  SplitTranscript split = SplitAtLogEntry(out);
  EXPECT_EQ(split.before, Banner() + attempting + "wg-quick: `wg0' is not a WireGuard interface\n");
  EXPECT_EQ(split.entry,
            "Warning: 'wg-quick down' failed, this may be because the interface is already down: "
            "exit status 1\n"
            "Config file already shows disconnected state.\n"
            "Config file updated with disconnected status: wg0.conf\n");
  // The file already shows the disconnected marker, so no delete request is sent.
  EXPECT_EQ(sandbox.provider.Requests().size(), requests);
  EXPECT_TRUE(sandbox.provider.Connections().empty());

  // With wg show failing, status still exits 0 and passes the tool's message through.
  sandbox.tools.Answer("wg", 1, "", "Unable to access interface: No such device\n");
  out = step({"status", "-verbose"});
  EXPECT_EQ(out,
            Banner() + kRemoteHeader +
                "Connected State: false\nIP Address: 203.0.113.9\nGeo Location: Springfield US\n" +
                kLocalHeader + "Reading config file: wg0.conf\n" +
                "Local connection status: DISCONNECTED\n" + kInterfaceHeader +
                "Checking interface: wg0\n" + "Unable to access interface: No such device\n");

  const std::string path = sandbox.Path("wg0.conf");
  // Each action ran its tool exactly once, in this order. The program passes the config file's
  // full sandbox path, not the bare wg0.conf from the config.
  EXPECT_EQ(sandbox.tools.Calls(),
            (std::vector<std::string>{"wg-quick up " + path, "wg show wg0", "wg-quick down " + path,
                                      "wg-quick down " + path, "wg show wg0"}));

  // The secrets went only where they belong: the private key into the file,
  // the preshared key into the file and the delete request, the password into
  // the settings and connect requests. None reached the terminal.
  const std::string secrets[] = {privateKey, c.presharedKey,
                                 sandbox.provider.CurrentAccount().password};
  for (const std::string& transcript : transcripts) {
    for (const std::string& secret : secrets) {
      EXPECT_EQ(transcript.find(secret), std::string::npos) << secret << " in:\n" << transcript;
    }
  }
  // Tool arguments are checked too, since a key on a command line would be visible to other
  // processes.
  for (const std::string& call : sandbox.tools.Calls()) {
    for (const std::string& secret : secrets) EXPECT_EQ(call.find(secret), std::string::npos);
  }
}

}  // namespace
