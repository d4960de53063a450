// Options after the action word: errors, help requests and the listing
// they print, as a user sees them.
#include <gtest/gtest.h>

#include "cli.h"

namespace {

// The listing for the program as the tests invoke it, with this default
// configuration path.
std::string Listing(const std::string& defaultPath) {
  // The usage line names the program path as invoked. Flags appear in alphabetical order, and the
  // default config path is the quoted value at the end of -config's line.
  return "Usage of " + ProgramPath() +
         ":\n"
         "  -config string\n"
         "    \tPath to the YAML configuration file (default: $XDG_CONFIG_HOME/quorvix/config.yaml "
         "or $HOME/.config/quorvix/config.yaml) (default \"" +
         defaultPath +
         "\")\n"
         "  -ignoredns\n"
         "    \tDo not include DNS servers in the WireGuard config\n"
         "  -postdown string\n"
         "    \tPostDown command for WireGuard config\n"
         "  -postup string\n"
         "    \tPostUp command for WireGuard config\n"
         "  -server string\n"
         "    \tThe server to connect to (e.g., 'us4' or 'New York')\n"
         "  -user string\n"
         "    \tYour Quorvix username (overrides config file)\n"
         "  -verbose\n"
         "    \tEnable verbose output for status command\n"
         "  -wg-quick\n"
         "    \tUse wg-quick to manage the connection state\n"
         "  -wgfilename string\n"
         "    \tThe full path to the wireguard config file to be read/written\n";
}

// -h, --help and even -help=false each count as a help request: the listing goes to stderr and the
// exit code is 0. In the last run parsing stops at -h, so "-bogus" is never reported.
TEST(Options, HelpRequestPrintsTheListingAndSucceeds) {
  CliSandbox sandbox;
  const std::string listing = Listing(sandbox.DefaultConfigPath());
  const std::vector<std::vector<std::string>> runs = {
      {"status", "-h"},
      {"help", "-h"},
      {"connect", "--help"},
      {"list", "-help=false"},
      {"disconnect", "-server", "x", "-h", "-bogus"},
  };
  for (const auto& args : runs) {
    SCOPED_TRACE(testing::PrintToString(args));
    RunResult r = sandbox.Run(args);
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, Banner());
    EXPECT_EQ(r.err, listing);
  }
  // A broken configuration file is never read when help is asked for.
  sandbox.WriteDefaultConfig("a: [\n");
  RunResult r = sandbox.Run({"list", "-h"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.err, listing);
}

// Each parse error exits 2, with the error line followed by the listing. A double dash is reported
// with one dash. Flag names are case-sensitive. There is no -password flag. Control bytes in a
// value are escaped when quoted, as "\x1b" shows.
TEST(Options, BadOptionsPrintTheErrorAndTheListing) {
  CliSandbox sandbox;
  const std::string listing = Listing(sandbox.DefaultConfigPath());
  struct Case {
    std::vector<std::string> args;
    std::string line;
  } cases[] = {
      {{"list", "-x"}, "flag provided but not defined: -x"},
      {{"help", "--nope=1"}, "flag provided but not defined: -nope"},
      {{"connect", "-Server=us4"}, "flag provided but not defined: -Server"},
      {{"connect", "-password", "secret"}, "flag provided but not defined: -password"},
      {{"status", "---x"}, "bad flag syntax: ---x"},
      {{"status", "-=x"}, "bad flag syntax: -=x"},
      {{"help", "-verbose=yes"}, "invalid boolean value \"yes\" for -verbose: parse error"},
      {{"help", "--wg-quick="}, "invalid boolean value \"\" for -wg-quick: parse error"},
      {{"connect", "-ignoredns=\x1b[31m"},
       "invalid boolean value \"\\x1b[31m\" for -ignoredns: parse error"},
      {{"connect", "-server"}, "flag needs an argument: -server"},
      {{"connect", "-server=a", "--config"}, "flag needs an argument: -config"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.args));
    RunResult r = sandbox.Run(c.args);
    EXPECT_EQ(r.exitCode, 2);
    EXPECT_EQ(r.out, Banner());
    EXPECT_EQ(r.err, c.line + "\n" + listing);
  }
}

TEST(Options, BannerComesBeforeTheListing) {
  CliSandbox sandbox;
  // Both streams land in out, so their order is visible: the banner is written before the parse
  // error and the listing.
  sandbox.options.mergeStderr = true;
  RunResult r = sandbox.Run({"list", "-x"});
  EXPECT_EQ(r.exitCode, 2);
  EXPECT_EQ(r.out, Banner() + "flag provided but not defined: -x\n" +
                       Listing(sandbox.DefaultConfigPath()));
}

// The default path is cleaned of doubled slashes, ".", ".." and trailing slashes; "/h//u/.."
// becomes "/h". An empty XDG_CONFIG_HOME falls back to HOME. An empty or unset HOME gives
// /etc/quorvix/config.yaml. Quotes and the tab are escaped as \" and \t in the listing.
TEST(Options, ListingShowsTheCleanedDefaultPath) {
  struct Case {
    std::map<std::string, std::string> env;  // added to the sandbox's
    std::vector<std::string> unset;
    std::string path;
  } cases[] = {
      {{{"HOME", "/tmp/x/"}}, {}, "/tmp/x/.config/quorvix/config.yaml"},
      {{{"XDG_CONFIG_HOME", "/a/../b"}}, {}, "/b/quorvix/config.yaml"},
      {{{"XDG_CONFIG_HOME", "//cfg/./"}}, {}, "/cfg/quorvix/config.yaml"},
      {{{"XDG_CONFIG_HOME", ""}, {"HOME", "/h//u/.."}}, {}, "/h/.config/quorvix/config.yaml"},
      {{{"HOME", ""}}, {}, "/etc/quorvix/config.yaml"},
      {{}, {"HOME"}, "/etc/quorvix/config.yaml"},
      {{{"HOME", "/tmp/say \"hi\"\t"}}, {}, "/tmp/say \\\"hi\\\"\\t/.config/quorvix/config.yaml"},
  };
  for (const auto& c : cases) {
    // A fresh sandbox per case, so removed or added variables never carry over.
    CliSandbox sandbox;
    for (const auto& [k, v] : c.env) sandbox.options.env[k] = v;
    for (const auto& k : c.unset) sandbox.options.env.erase(k);
    RunResult r = sandbox.Run({"help", "-h"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.err, Listing(c.path)) << c.path;
  }
}

}  // namespace
