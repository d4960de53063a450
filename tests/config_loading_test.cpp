// Loading the configuration as a user meets it: the file, the QUORVIX_
// overlay, options, the hint about the default path, and the validators.
// Handlers are kept out of these runs: every run ends in help or in a
// failure before the handler.
#include <gtest/gtest.h>

#include "cli.h"

namespace {

// These are the three validator messages. The list action appends " for 'list' action" to the
// first one, and disconnect words the file name message its own way.
const std::string kNoCredentials =
    "username and password must be provided via config file or environment variables";
const std::string kNoServer = "server must be provided for 'connect' action";
const std::string kNoFilename = "wireguard config filename must be provided for 'connect' action";

// One run that ends in a fatal "Failed to load config" entry.
void ExpectLoadFailure(const CliSandbox& sandbox, const std::vector<std::string>& args,
                       const std::string& error, const std::string& outAfterBanner = "") {
  // Prints the arguments with any failure, since each test runs several cases through this helper.
  SCOPED_TRACE(testing::PrintToString(args));
  RunResult r = sandbox.Run(args);
  EXPECT_EQ(r.exitCode, 1);
  // The hint, when there is one, goes to standard output after the banner, not into the log entry
  // on standard error.
  EXPECT_EQ(r.out, Banner() + outAfterBanner);
  EXPECT_EQ(LogEntryText(r.err), "Failed to load config: " + error + "\n");
}

std::string Hint(const std::string& path) {
  return "Configuration file not found. Default path: " + path + "\n";
}

TEST(ConfigLoading, HintOnlyWhenTheDefaultFileIsMissingAndValidationFails) {
  CliSandbox sandbox;
  // The sandbox has no default file yet, so each run without -config gets the hint.
  const std::string hint = Hint(sandbox.DefaultConfigPath());
  ExpectLoadFailure(sandbox, {"connect"}, kNoCredentials, hint);
  ExpectLoadFailure(sandbox, {"list"}, kNoCredentials + " for 'list' action", hint);
  ExpectLoadFailure(sandbox, {"disconnect", "-verbose"},
                    "wireguard config filename must be provided for 'disconnect' action", hint);
  // A missing file named with -config is silent, even when it is the default.
  ExpectLoadFailure(sandbox, {"connect", "-config", sandbox.Path("none.yaml")}, kNoCredentials);
  // Naming the default path itself with -config= still counts as naming a file, so no hint
  // appears.
  ExpectLoadFailure(sandbox, {"connect", "-config=" + sandbox.DefaultConfigPath()}, kNoCredentials);
  // The double-dash spelling and a nonexistent directory fail in the same silent way.
  ExpectLoadFailure(sandbox, {"connect", "--config", "/no/such/dir/config.yaml"}, kNoCredentials);

  CliSandbox xdg;
  // The trailing slash in XDG_CONFIG_HOME is not doubled: the hint shows Path("cfg") followed by
  // /quorvix/config.yaml.
  xdg.options.env["XDG_CONFIG_HOME"] = xdg.Path("cfg/");
  ExpectLoadFailure(xdg, {"connect"}, kNoCredentials,
                    Hint(xdg.Path("cfg") + "/quorvix/config.yaml"));

  // With a file, a failing validator gets no hint.
  sandbox.WriteDefaultConfig("account: {username: u}\n");
  ExpectLoadFailure(sandbox, {"connect"}, kNoCredentials);
}

TEST(ConfigLoading, UnreadableOrMalformedFilesEndTheRun) {
  CliSandbox sandbox;
  const std::string dflt = sandbox.DefaultConfigPath();
  // This is an empty regular file, so a path beneath it fails with "not a directory".
  WriteFile(sandbox.Path("plain"), "");
  const std::string loading = "error loading config file ";
  struct Case {
    std::string yaml;  // written as the default file, unless empty
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {"",
       {"help", "-config", sandbox.Home()},
       loading + sandbox.Home() + ": read " + sandbox.Home() + ": is a directory"},
      {"", {"help", "-config="}, loading + ": Config File \"config\" Not Found in \"[]\""},
      {"",
       {"help", "-config", sandbox.Path("plain/config.yaml")},
       loading + sandbox.Path("plain/config.yaml") + ": open " + sandbox.Path("plain/config.yaml") +
           ": not a directory"},
      {"account:\n  username: a\n  username: b\n",
       {"help"},
       loading + dflt +
           ": While parsing config: yaml: line 3, column 3: mapping key \"username\" already "
           "defined at line 2"},
      {"account: {password: [\n",
       {"connect"},
       loading + dflt +
           ": While parsing config: yaml: line 2, column 1: flow sequence without a closing "
           "bracket"},
      {"- account\n",
       {"list"},
       loading + dflt +
           ": While parsing config: yaml: line 1, column 1: the top level is not a mapping"},
      {"account:\n  password: 'secret\nconnection: {server: us4}\n",
       {"help"},
       loading + dflt +
           ": While parsing config: yaml: line 2, column 13: wrongly indented single-quoted "
           "scalar"},
  };
  for (const auto& c : cases) {
    // A case with an empty yaml keeps whatever default file an earlier case left. The first three
    // write none and fail on their -config argument. help still loads the config, so a bad file
    // ends even a help run.
    if (!c.yaml.empty()) sandbox.WriteDefaultConfig(c.yaml);
    ExpectLoadFailure(sandbox, c.args, c.error);
  }
}

TEST(ConfigLoading, ConversionErrorsAreOneMultiLineEntry) {
  CliSandbox sandbox;
  // Keys match regardless of letter case: Wireguard-Config appears as wireguard-config in the
  // errors below. The value yes is not taken as a boolean.
  sandbox.WriteDefaultConfig(
      "verbose: maybe\n"
      "Wireguard-Config:\n"
      "  ignoredns: yes\n"
      "  wg-quick: [true]\n"
      "account: me\n"
      "connection: {server: {name: x}}\n");
  // All five conversion problems arrive in one entry. Their order differs from the file's, and the
  // test pins that order.
  ExpectLoadFailure(
      sandbox, {"help"},
      "could not unmarshal config: decoding failed due to the following error(s):\n\n"
      "'connection.server' expected type 'string', got unconvertible type 'map'\n"
      "'account' expected a map or struct, got \"string\"\n"
      "'wireguard-config.ignoredns' cannot parse value as 'bool': \"yes\" is not one of 1, t, "
      "T, TRUE, true, True, 0, f, F, FALSE, false, False\n"
      "'wireguard-config.wg-quick' expected type 'bool', got unconvertible type 'list'\n"
      "'verbose' cannot parse value as 'bool': \"maybe\" is not one of 1, t, T, TRUE, true, "
      "True, 0, f, F, FALSE, false, False");
  // Accepted spellings of true for a boolean key.
  for (const char* value : {"1", "'true'", "TRUE", "T"}) {
    // A quoted 'true' passes as well, so a string value is converted to the boolean; exit code 0
    // means help ran with the file loaded.
    sandbox.WriteDefaultConfig(std::string("wireguard-config: {ignoredns: ") + value + "}\n");
    RunResult r = sandbox.Run({"help"});
    EXPECT_EQ(r.exitCode, 0) << value << "\n" << r.err;
  }
}

TEST(ConfigLoading, OverlayReplacesOnlyKeysTheFileNames) {
  struct Case {
    const char* name;
    std::string yaml;  // the default file, or none when empty
    std::map<std::string, std::string> env;
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {"no file: variables change nothing",
       "",
       {{"QUORVIX_ACCOUNT.USERNAME", "u"}, {"QUORVIX_ACCOUNT.PASSWORD", "p"}},
       {"connect", "-config", "/none"},
       kNoCredentials},
      {"empty keys take the variables",
       "account:\n  username:\n  password:\n",
       {{"QUORVIX_ACCOUNT.USERNAME", "u"}, {"QUORVIX_ACCOUNT.PASSWORD", "p"}},
       {"connect"},
       kNoServer},
      {"short names are never read",
       "account:\n  username:\n  password:\n",
       {{"QUORVIX_USERNAME", "u"}, {"QUORVIX_PASSWORD", "p"}},
       {"connect"},
       kNoCredentials},
      {"names match in upper case only",
       "account:\n  username:\n  password:\n",
       {{"quorvix_account.username", "u"}, {"Quorvix_Account.Password", "p"}},
       {"connect"},
       kNoCredentials},
      {"empty variables do not count",
       "account: {username: u, password: p}\n",
       {{"QUORVIX_ACCOUNT", ""}, {"QUORVIX_ACCOUNT.USERNAME", ""}},
       {"connect"},
       kNoServer},
      {"a group variable hides the keys under it",
       "account: {username: u, password: p}\n",
       {{"QUORVIX_ACCOUNT", "x"}},
       {"connect"},
       kNoCredentials},
      {"a group variable hides each key without its own variable",
       "account: {username: u, password: p}\n",
       {{"QUORVIX_ACCOUNT", "x"}, {"QUORVIX_ACCOUNT.PASSWORD", "p"}},
       {"connect"},
       kNoCredentials},
      {"own variables beat the group variable",
       "account: {username: u, password: p}\n",
       {{"QUORVIX_ACCOUNT", "x"},
        {"QUORVIX_ACCOUNT.USERNAME", "e"},
        {"QUORVIX_ACCOUNT.PASSWORD", "p"}},
       {"connect"},
       kNoServer},
      {"dotted keys take variables too",
       "account.username: ~\naccount.password: ~\n",
       {{"QUORVIX_ACCOUNT.USERNAME", "u"}, {"QUORVIX_ACCOUNT.PASSWORD", "p"}},
       {"connect"},
       kNoServer},
      {"hyphens are kept in names",
       "account: {username: u, password: p}\nconnection:\n  server: s\n"
       "wireguard-config:\n  filename:\n  wg-quick: x\n",
       {{"QUORVIX_WIREGUARD-CONFIG.WG-QUICK", "false"}},
       {"connect"},
       kNoFilename},
      {"an empty option leaves the variable's value",
       "account: {username: u, password: p}\nconnection: {server: s}\n",
       {{"QUORVIX_CONNECTION.SERVER", "e"}},
       {"connect", "-server", ""},
       kNoFilename},
      {"-user fills the user name",
       "account: {password: p}\n",
       {},
       {"connect", "-user", "u"},
       kNoServer},
      {"an empty -user clears nothing",
       "account: {username: u, password: p}\n",
       {},
       {"connect", "-user="},
       kNoServer},
      {"a server with a blank in one argument",
       "account: {username: u, password: p}\n",
       {},
       {"connect", "-server", "New York"},
       kNoFilename},
      {"parsing stops at New",
       "account: {username: u, password: p}\n",
       {},
       {"connect", "New", "York", "-server=x"},
       kNoServer},
      {"-- ends the options",
       "account: {username: u, password: p}\n",
       {},
       {"connect", "--", "-server=x"},
       kNoServer},
      {"the example file's layout leaves WireGuard settings unread",
       "account:\n    username: \"you@example.com\"\n    password: \"pw\"\n"
       "connection:\n    server: \"New York\"\n\n    wireguard-config:\n"
       "    filename: \"/etc/wireguard/wg0.conf\"\n    wg-quick: true\n",
       {},
       {"connect"},
       kNoFilename},
  };
  // In the last case, wireguard-config is indented under connection, so filename is never read and
  // the file name check fails.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case gets a fresh sandbox, unlike the shared one in the test above, so neither the
    // default file nor the variables carry over into the next case.
    CliSandbox sandbox;
    if (!c.yaml.empty()) sandbox.WriteDefaultConfig(c.yaml);
    for (const auto& [k, v] : c.env) sandbox.options.env[k] = v;
    ExpectLoadFailure(sandbox, c.args, c.error);
  }
}

// The checks run in a fixed order (credentials, then server, then file name), and a run stops at
// the first that fails. Blank credentials and a numeric server pass their checks.
TEST(ConfigLoading, ValidatorsCheckTheirFieldsInOrder) {
  struct Case {
    std::string yaml;
    std::vector<std::string> args;
    std::string error;
  } cases[] = {
      {"account: {username: u}\nconnection: {server: s}\nwireguard-config: {filename: /f}\n",
       {"connect"},
       kNoCredentials},
      {"account: {password: p}\n", {"connect", "-server=s", "-wgfilename=/f"}, kNoCredentials},
      {"account: {username: ' ', password: ' '}\n", {"connect"}, kNoServer},
      {"account: {username: u, password: p}\n", {"connect", "-wgfilename=/f"}, kNoServer},
      {"account: {username: u, password: p}\nconnection: {server: 0}\n", {"connect"}, kNoFilename},
      {"account: {username: u}\n", {"list"}, kNoCredentials + " for 'list' action"},
      {"wireguard-config: {filename: ''}\n",
       {"disconnect"},
       "wireguard config filename must be provided for 'disconnect' action"},
  };
  for (const auto& c : cases) {
    CliSandbox sandbox;
    sandbox.WriteDefaultConfig(c.yaml);
    ExpectLoadFailure(sandbox, c.args, c.error);
  }
}

TEST(ConfigLoading, FilesOfAnyShapeGiveAnErrorOrAConfig) {
  // deepValid nests 250 mappings of 1000-character keys, each one space deeper, then puts 10000
  // keys indented 250 spaces under the last. That is about 2.9 MB, under the 4 MiB limit, and 251
  // levels counting the top mapping, under 256.
  std::string deepValid = "verbose: true\n";
  std::string key(1000, 'k');
  for (int i = 0; i < 250; ++i) deepValid += std::string(static_cast<size_t>(i), ' ') + key + ":\n";
  for (int i = 0; i < 10000; ++i)
    deepValid += std::string(250, ' ') + "x" + std::to_string(i) + ": 1\n";
  // These are 50000 dotted keys, each with its own three-part path and a one-item list.
  std::string many = "verbose: true\n";
  for (int i = 0; i < 50000; ++i)
    many += "k" + std::to_string(i) + ".a.b: [" + std::to_string(i) + "]\n";
  std::string binary = "verbose: true\n";
  for (int i = 0; i < 4096; ++i) binary += static_cast<char>(i * 7 % 256);
  std::string laughs = "a0: &a0 {x: 1, y: 2}\n";
  for (int i = 1; i < 40; ++i) {
    std::string prev = "*a" + std::to_string(i - 1);
    laughs += "a" + std::to_string(i) + ": &a" + std::to_string(i) + " {x: " + prev +
              ", y: " + prev + "}\n";
  }
  // In the nesting case, "k: " takes three columns, so the 256th bracket sits at column 259. Under
  // the top mapping, that bracket opens level 257.
  struct Case {
    const char* name;
    std::string yaml;
    std::string error;  // the end of the fatal line, or empty for a run of help
  } cases[] = {
      {"deep and wide", deepValid, ""},
      {"many dotted keys", many, ""},
      {"nested beyond any use", "k: " + std::string(100000, '[') + std::string(100000, ']') + "\n",
       "yaml: line 1, column 259: collections nested deeper than 256 levels"},
      {"binary bytes", binary,
       "yaml: line 2, column 1: a character that YAML does not allow (a control character or a "
       "non-character)"},
      {"aliases multiplying", laughs,
       "yaml: line 15, column 11: document contains excessive aliasing"},
      {"larger than any configuration", std::string(5 << 20, '#'), "file is larger than 4 MiB"},
  };
  // The last case is 5 << 20 = 5242880 bytes of #, a file of comments only, so only the 4 MiB size
  // limit can reject it.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    CliSandbox sandbox;
    // Verbose help also prints the long text, and the ends_with check below relies on that.
    sandbox.options.env["QUORVIX_VERBOSE"] = "true";
    // The timeout and the two asserts after the run turn a hang or a crash into a failure of its
    // own, not an output mismatch.
    sandbox.options.timeout = std::chrono::seconds(30);
    sandbox.WriteDefaultConfig(c.yaml);
    RunResult r = sandbox.Run({"help"});
    ASSERT_FALSE(r.timedOut);
    ASSERT_EQ(r.signal, 0);
    if (c.error.empty()) {
      EXPECT_EQ(r.exitCode, 0);
      EXPECT_TRUE(r.out.starts_with(Banner() + "Quorvix WG\n"));
      EXPECT_TRUE(r.out.ends_with("---\n\n"));  // verbose: the long text too
      EXPECT_EQ(r.err, "");
    } else {
      EXPECT_EQ(r.exitCode, 1);
      EXPECT_EQ(r.out, Banner());
      std::string log = LogEntryText(r.err);
      // Only the start and the end are checked, because the default file's path lies between them.
      EXPECT_TRUE(log.starts_with("Failed to load config: error loading config file ")) << log;
      EXPECT_TRUE(log.ends_with(c.error + "\n")) << log;
    }
  }
}

}  // namespace
