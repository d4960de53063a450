// The help action's two texts, and what turns the long one on.
#include <gtest/gtest.h>

#include "action_sandbox.h"
#include "cli.h"

namespace {

const std::string kUsage =
    "Quorvix WG\n"
    "A command-line tool for managing Quorvix connections using their WireGuard API.\n"
    "\n"
    "Usage:\n"
    "    quorvix-wg help [-verbose]\t\tShow usage info.\n"
    "    quorvix-wg connect [options]\t\tStart a WireGuard connection.\n"
    "    quorvix-wg disconnect\t\t\t\tDisconnect.\n"
    "    quorvix-wg list\t\t\t\t\tList available VPN locations.\n"
    "    quorvix-wg status [-verbose]\t\tShow connection status.\n"
    "\n"
    "Options:\n"
    "    -config <path>\t\tPath to YAML config file.\n"
    "    -server <id>\t\tShort or long server ID for connection (e.g. us4 or New York).\n"
    "    -user <user>\t\tAccount username for authentication.\n"
    "    -wgfilename <path>\tPath to WireGuard config file.\n"
    "    -ignoredns\t\t\tOmit DNS servers from WireGuard config (use host DNS for VPN).\n"
    "    -wg-quick\t\t\tUse wg-quick to manage the connection.\n"
    "    -postup <cmd>\t\tWireGuard PostUp command.\n"
    "    -postdown <cmd>\t\tWireGuard PostDown command.\n"
    "    -verbose\t\t\tVerbose output for help and status commands.\n"
    "\n";

// Appended only when verbose resolves to true. The example config between its two "---" lines is
// cut out and used by the last test.
const std::string kLong =
    "Requirements:\n"
    "    - The WireGuard kernel modules.\n"
    "    - wg-quick (if using the -wg-quick feature)\n"
    "\n"
    "Account Credentials:\n"
    "    You Quorvix username and password must be provided either in the configuration file "
    "(recommended for persistent setups) or via \"QUORVIX_ACCOUNT.USERNAME\" and "
    "\"QUORVIX_ACCOUNT.PASSWORD\" env variables.\n"
    "\n"
    "Config:\n"
    "    By default the app looks for a config.yaml configuration file in "
    "\"$XDG_CONFIG_HOME/quorvix/\" or \"$HOME/.config/quorvix/\" if XDG_CONFIG_HOME is not set. "
    "You can override the path with the -config flag.\n"
    "\n"
    "    Example config.yaml\n"
    "---\n"
    "# ~/.config/quorvix/config.yaml\n"
    "\n"
    "# Your Quorvix account credentials\n"
    "account:\n"
    "    username: \"you@example.com\"\n"
    "    password: \"your-password\"\n"
    "\n"
    "# Default connection settings\n"
    "connection:\n"
    "    # The server to connect to. Can be a short name (e.g., \"us4\") or a display name "
    "(e.g., \"New York\").\n"
    "    server: \"New York\"\n"
    "\n"
    "    # Settings for the generated WireGuard configuration file\n"
    "wireguard-config:\n"
    "    # The path where the WireGuard config file will be written.\n"
    "    filename: \"/etc/wireguard/wg0.conf\"\n"
    "\n"
    "    # If true, the DNS line will be omitted from the config file and the host DNS resolver "
    "will be used for the VPN connection.\n"
    "    ignoredns: false\n"
    "\n"
    "    # If true, 'wg-quick up' and 'wg-quick down' will be used to manage the connection.\n"
    "    wg-quick: true\n"
    "\n"
    "    # Optional PostUp and PostDown scripts for advanced routing.\n"
    "    # The placeholder %s will be replaced with the peer's IP address.\n"
    "    # These scripts configure the route to the VPN server and are needed in most "
    "environments.\n"
    "    # Replace \"192.168.0.1\" with the IP address of your network gateway if needed.\n"
    "    postup: \"ip route add %s/32 via 192.168.0.1\"\n"
    "    postdown: \"ip route del %s/32 via 192.168.0.1\"\n"
    "---\n"
    "\n";

TEST(Help, PrintsTheUsageTextAndTheLongTextWhenVerbose) {
  // The verbose flag, QUORVIX_VERBOSE and the file's key combine as follows. A double dash and
  // "=true" work. Options after a non-option word ("extra") are not parsed. The variable counts
  // only when the file names the key, and then it beats the file. A flag beats the file. A null
  // value ("~") still lets the variable set it.
  struct Case {
    std::string yaml;  // the default file, or none when empty
    std::map<std::string, std::string> env;
    std::vector<std::string> args;
    bool verbose;
  } cases[] = {
      {"", {}, {"help"}, false},
      {"", {}, {"help", "-verbose"}, true},
      {"", {}, {"help", "--verbose=true", "more", "-x"}, true},  // the rest is ignored
      {"", {}, {"help", "extra", "-verbose"}, false},
      {"", {{"QUORVIX_VERBOSE", "true"}}, {"help"}, false},  // the file names no key
      {"verbose: true\n", {}, {"help"}, true},
      {"verbose: true\n", {}, {"help", "-verbose=false"}, false},
      {"verbose: true\n", {{"QUORVIX_VERBOSE", "0"}}, {"help"}, false},
      {"verbose: ~\n", {{"QUORVIX_VERBOSE", "1"}}, {"help"}, true},
      {"verbose: false\naction: list\n", {}, {"help"}, false},  // the file never picks the action
  };
  // A fresh sandbox per case, so one case's default config cannot carry into the next.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.yaml + testing::PrintToString(c.args));
    CliSandbox sandbox;
    // An empty yaml means no default file is written at all.
    if (!c.yaml.empty()) sandbox.WriteDefaultConfig(c.yaml);
    for (const auto& [k, v] : c.env) sandbox.options.env[k] = v;
    RunResult r = sandbox.Run(c.args);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, Banner() + kUsage + (c.verbose ? kLong : ""));
    // A successful help run writes nothing to stderr.
    EXPECT_EQ(r.err, "");
  }
}

TEST(Help, NeedsAConfigurationThatLoads) {
  CliSandbox sandbox;
  // A duplicated key makes loading fail. Help needs no credentials, yet still exits 1 with only
  // the banner and the loader's error.
  sandbox.WriteDefaultConfig("verbose: true\nverbose: false\n");
  RunResult r = sandbox.Run({"help"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, Banner());
  EXPECT_EQ(LogEntryText(r.err),
            "Failed to load config: error loading config file " + sandbox.DefaultConfigPath() +
                ": While parsing config: yaml: line 2, column 1: mapping key \"verbose\" already "
                "defined at line 1\n");
}

// A user who copies the example and sets the credentials the way the long
// text says gets a working connect: every key of the example takes effect.
TEST(Help, TheExampleConfigurationAndTheNamedVariablesWork) {
  ActionSandbox sandbox;
  RunResult help = sandbox.Run({"help", "-verbose"});
  // begin is the first marker and end the last. ASSERT_LT proves they are two distinct markers.
  const size_t begin = help.out.find("\n---\n");
  const size_t end = help.out.rfind("\n---\n");
  ASSERT_LT(begin, end);
  // The start at begin + 5 skips "\n---\n" (5 bytes). The start plus the length end - begin - 4
  // equals end + 1, so the text runs through the newline that opens the closing marker.
  sandbox.WriteDefaultConfig(help.out.substr(begin + 5, end - begin - 4));

  const Account account = sandbox.provider.CurrentAccount();
  const std::string wgFile = sandbox.Path("wg0.conf");
  // These are the variable names the long text gives, dots and capitals included.
  sandbox.options.env["QUORVIX_ACCOUNT.USERNAME"] = account.username;
  sandbox.options.env["QUORVIX_ACCOUNT.PASSWORD"] = account.password;
  // Overrides only a key that the file names, where the file names it.
  sandbox.options.env["QUORVIX_WIREGUARD-CONFIG.FILENAME"] = wgFile;
  RunResult r = sandbox.Run({"connect"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  // "New York (us4)" shows the example's display name was matched to its short id in the fake's
  // catalogue.
  EXPECT_NE(r.out.find("Found location: New York (us4)"), std::string::npos) << r.out;

  ASSERT_EQ(sandbox.provider.Connections().size(), 1u);
  const std::string peer = sandbox.provider.Connections()[0].grant.endpoint;
  const std::string file = ReadFile(wgFile);
  // The endpoint is host:port; cutting at the last colon drops the port.
  const std::string peerIp = peer.substr(0, peer.rfind(':'));
  // The example's %s has been replaced by the peer's IP in both scripts.
  EXPECT_NE(file.find("PostUp = ip route add " + peerIp + "/32 via 192.168.0.1\n"),
            std::string::npos)
      << file;
  EXPECT_NE(file.find("PostDown = ip route del " + peerIp + "/32 via 192.168.0.1\n"),
            std::string::npos);
  // ignoredns: false keeps the DNS line.
  EXPECT_NE(file.find("\nDNS = "), std::string::npos);
  // wg-quick: true means connect ran exactly one tool call, wg-quick up.
  ASSERT_EQ(sandbox.tools.Calls().size(), 1u);
  EXPECT_TRUE(sandbox.tools.Calls()[0].starts_with("wg-quick up ")) << sandbox.tools.Calls()[0];
}

}  // namespace
