// quorvix-wg status as a user runs it: the provider's view, and with
// -verbose the local file and the interface, against the fake provider with
// stub WireGuard tools as the only programs on PATH.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include "action_sandbox.h"
#include "wireguard_config.h"

namespace {

// Every section header begins with a newline, so the expected output is built by joining the
// banner, headers and section bodies with no separators in between.
const std::string kRemoteHeader = "\nRemote Status (API):\n-------------------\n";
const std::string kLocalHeader =
    "\nLocal Status (WireGuard Config):\n--------------------------------\n";
// In the expectations below, this header appears only when wg-quick is on and the local file was
// read without error.
const std::string kInterfaceHeader = "\nInterface Status:\n----------------\n";
// What the fake provider says while nothing is registered.
const std::string kNotConnected =
    "Connected State: false\nIP Address: 203.0.113.9\nGeo Location: Springfield US\n";
// This is the whole local section when no -wgfilename is given, no filename is configured and the
// default search finds no file; no interface section or tool call follows it.
const std::string kNoFile =
    "No WireGuard config file specified and no default found.\n"
    "Use -wgfilename to specify the config file path.\n";
// In every case here, this hint comes right after a "Failed to read WireGuard config" line.
const std::string kReadFailedHint =
    "This may indicate no active local connection or config file not found.\n";
// The verbose output must never contain this value. Tests check for its absence, and the details
// line shows "[configured]" instead.
const std::string kPsk = "MDEyMzQ1Njc4OWFiY2RlZjAxMjM0NTY3ODlhYmNkZWY=";
const std::string kUrl = "https://nl-ams-001.servers.quorvix.io/quorvix/wg/connections";
// The parts of a connected file that status reads.
const std::string kConnectedFile = "# Quorvix-Connection-ID = c-1\n# Quorvix-WgUrl = " + kUrl +
                                   "\n[Interface]\n[Peer]\nPresharedKey = " + kPsk + "\n";
// This is the expected local section for kConnectedFile. The "Preshared Key" line depends on the
// file having a PresharedKey, while the URL line is printed even when empty (see the "no URL and
// no preshared key" case).
const std::string kConnectedDetails =
    "Local connection details found:\n  Connection ID: c-1\n  WireGuard URL: " + kUrl +
    "\n  Preshared Key: [configured]\n";

// The default search looks in /etc/wireguard first; tests that need nothing
// found there cannot run on a machine that has one of those files.
bool SystemDefaultPresent(std::string* which) {
  // Both names are checked because the search tries wg0 before wg1, and either one would be found
  // ahead of the working-directory files.
  for (const char* path : {"/etc/wireguard/wg0.conf", "/etc/wireguard/wg1.conf"}) {
    struct stat st{};
    // stat follows links, so a dangling link here counts as absent. A directory counts as present,
    // which is how the program's own search treats them in the working directory.
    if (stat(path, &st) == 0) {
      *which = path;
      return true;
    }
  }
  return false;
}

// Each case expects one GET to /quorvix/connections/self without credential headers. When site is
// null or absent, the "Connected Server" line is left out, but an empty site still prints it. A
// null body and "{}" both give false with blank fields.
TEST(Status, RemoteLinesFollowTheProvidersAnswer) {
  struct Case {
    std::string name;
    std::optional<std::string> body;  // nullopt: the fake provider's own
    std::optional<Reply> reply;       // in place of any answer
    std::string out;                  // after the banner
  } cases[] = {
      {"not connected", std::nullopt, std::nullopt, kNotConnected},
      {"connected with site",
       R"({"connected":true,"ip":"198.51.100.7","name":"Amsterdam","country_code":"NL","site":"nl-ams-001"})",
       std::nullopt,
       "Connected State: true\nQuorvix IP Address: 198.51.100.7\nConnected Server: nl-ams-001\n"
       "Geo Location: Amsterdam NL\n"},
      {"site null",
       R"({"connected":true,"ip":"198.51.100.7","name":"Amsterdam","country_code":"NL","site":null})",
       std::nullopt,
       "Connected State: true\nQuorvix IP Address: 198.51.100.7\nGeo Location: Amsterdam NL\n"},
      {"no site",
       R"({"connected":true,"ip":"198.51.100.7","name":"Amsterdam","country_code":"NL"})",
       std::nullopt,
       "Connected State: true\nQuorvix IP Address: 198.51.100.7\nGeo Location: Amsterdam NL\n"},
      {"site empty",
       R"({"connected":true,"ip":"198.51.100.7","name":"Amsterdam","country_code":"NL","site":""})",
       std::nullopt,
       "Connected State: true\nQuorvix IP Address: 198.51.100.7\nConnected Server: \n"
       "Geo Location: Amsterdam NL\n"},
      {"null", "null", std::nullopt, "Connected State: false\nIP Address: \nGeo Location:  \n"},
      {"empty object", "{}", std::nullopt,
       "Connected State: false\nIP Address: \nGeo Location:  \n"},
      {"not JSON", "<html>\n<p>Bad gateway</p>\n</html>", std::nullopt,
       "Failed to parse connection status JSON: invalid character '<' looking for beginning of "
       "value\n"
       "Raw JSON: <html>\n<p>Bad gateway</p>\n</html>\n"},
      {"wrong type", R"({"connected":"yes"})", std::nullopt,
       "Failed to parse connection status JSON: json: cannot unmarshal string into field "
       "ConnectionStatusResponse.connected of type bool\n"
       "Raw JSON: {\"connected\":\"yes\"}\n"},
      {"HTTP failure", std::nullopt, Reply{503, std::nullopt, "{}", {}},
       "Failed to get remote connection status: API request failed with status: 503 Service "
       "Unavailable\n"},
  };
  // One sandbox serves all cases, so the status body and overrides are reset at the top of each
  // iteration.
  ActionSandbox sandbox;
  // Credentials, a file and wg-quick are all there; without -verbose none of
  // them matters, and the request carries no credentials.
  sandbox.WriteConfig("wireguard-config:\n  filename: wg0.conf\n  wg-quick: true\n");
  WriteFile(sandbox.Path("wg0.conf"), kConnectedFile);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sandbox.provider.SetStatusBody(c.body);
    // Clearing comes before adding, so an override from one case cannot answer the next case's
    // request.
    sandbox.provider.ClearOverrides();
    if (c.reply) sandbox.provider.AddOverride({.reply = c.reply});
    // Requests build up over the shared sandbox. Taking the count before the run lets the check
    // below confirm exactly one new request per run.
    const size_t before = sandbox.provider.Requests().size();
    RunResult r = sandbox.Run({"status"});
    // Parse and HTTP failures still exit 0: they are printed on standard output, and standard
    // error stays empty.
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, Banner() + c.out);
    EXPECT_EQ(r.err, "");
    auto requests = sandbox.provider.Requests();
    ASSERT_EQ(requests.size(), before + 1);
    EXPECT_EQ(requests.back().method, "GET");
    EXPECT_EQ(requests.back().connectTarget, "api.quorvix.io:443");
    EXPECT_EQ(requests.back().target, "/quorvix/connections/self");
    EXPECT_EQ(requests.back().Header("Username"), std::nullopt);
    EXPECT_EQ(requests.back().Header("Password"), std::nullopt);
  }
  // Without -verbose, no tool runs, even though wg-quick is true and a connected file exists.
  EXPECT_TRUE(sandbox.tools.Calls().empty());
}

// With the connection reset, the message after the quoted URL depends on how the reset is
// reported. For that reason only the prefix and the final newline are checked.
TEST(Status, ConnectionFailureIsAPrintedLine) {
  ActionSandbox sandbox;
  sandbox.provider.AddOverride({.delivery = Delivery::kReset});
  RunResult r = sandbox.Run({"status"});
  EXPECT_EQ(r.exitCode, 0);
  const std::string start = Banner() +
                            "Failed to get remote connection status: Get "
                            "\"https://api.quorvix.io/quorvix/connections/self\": ";
  EXPECT_TRUE(r.out.starts_with(start)) << r.out;
  EXPECT_TRUE(r.out.ends_with("\n")) << r.out;
  EXPECT_EQ(r.err, "");
}

// googletest builds a new fixture for each TEST_F, so every test here starts with a fresh sandbox_
// whose provider gives its own answer.
class VerboseStatus : public testing::Test {
 protected:
  // The whole output of a verbose run with the fake provider's own answer.
  std::string Expected(const std::string& local, const std::string& interface = "") {
    // The interface part is empty by default because a run without wg-quick ends after the local
    // section.
    return Banner() + kRemoteHeader + kNotConnected + kLocalHeader + local + interface;
  }

  ActionSandbox sandbox_;
};

TEST_F(VerboseStatus, LocalSectionShowsWhatTheFileRecords) {
  const std::string reading = "Reading config file: wg0.conf\n";
  struct Case {
    std::string name;
    std::optional<std::string> file;  // nullopt: no file
    std::string local;                // after the "Reading" line
  } cases[] = {
      {"connected", kConnectedFile, kConnectedDetails},
      {"no URL and no preshared key", "# Quorvix-Connection-ID = c-2\n",
       "Local connection details found:\n  Connection ID: c-2\n  WireGuard URL: \n"},
      {"marker", std::string(kDisconnectedMarker), "Local connection status: DISCONNECTED\n"},
      {"missing", std::nullopt,
       "Failed to read WireGuard config: could not open wireguard config file wg0.conf: open "
       "wg0.conf: no such file or directory\n" +
           kReadFailedHint},
      {"no connection id", "# Quorvix-WgUrl = " + kUrl + "\n",
       "Failed to read WireGuard config: Quorvix-Connection-ID not found in config file\n" +
           kReadFailedHint},
      {"bad preshared key", "# Quorvix-Connection-ID = c-3\nPresharedKey = MDEy\n",
       "Failed to read WireGuard config: invalid PresharedKey length in config file: got 3, "
       "expected 32\n" +
           kReadFailedHint},
  };
  // The configured filename is relative, and the "Reading config file" line repeats it as
  // configured rather than as a resolved path.
  sandbox_.WriteDefaultConfig("wireguard-config:\n  filename: wg0.conf\n");
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // The file is removed first so the "missing" case does not see one left from an earlier case.
    std::filesystem::remove(sandbox_.Path("wg0.conf"));
    if (c.file) WriteFile(sandbox_.Path("wg0.conf"), *c.file);
    RunResult r = sandbox_.Run({"status", "-verbose"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out, Expected(reading + c.local));
    EXPECT_EQ(r.err, "");
    // Only the "connected" case writes the key into the file, so this check has content to catch
    // only in that case; the others pass trivially.
    EXPECT_EQ(r.out.find(kPsk), std::string::npos) << "the preshared key is never shown";
    // Only failed reads get the second run with wg-quick. Successful ones would add an interface
    // section and call wg.
    if (!c.local.starts_with("Failed")) continue;
    // After a failed read there is no interface section, even with wg-quick.
    r = sandbox_.Run({"status", "-verbose", "-wg-quick=true"});
    EXPECT_EQ(r.out, Expected(reading + c.local));
  }
  // Across every case, wg-quick is never on for a successful read, so no tool is ever called.
  EXPECT_TRUE(sandbox_.tools.Calls().empty());
}

// The body "oops" fails to parse. The local section still follows the remote error, and no
// "Connected State" lines appear.
TEST_F(VerboseStatus, RemoteFailureDoesNotStopTheLocalSection) {
  sandbox_.provider.SetStatusBody("oops");
  WriteFile(sandbox_.Path("wg0.conf"), kConnectedFile);
  RunResult r = sandbox_.Run({"status", "-verbose", "-wgfilename", "wg0.conf"});
  EXPECT_EQ(r.exitCode, 0);
  EXPECT_EQ(r.out, Banner() + kRemoteHeader +
                       "Failed to parse connection status JSON: invalid character 'o' looking for "
                       "beginning of value\nRaw JSON: oops\n" +
                       kLocalHeader + "Reading config file: wg0.conf\n" + kConnectedDetails);
}

// `wg show` for the interface named after the file, retried under sudo only
// when refused for lack of privileges.
TEST(StatusInterface, ShowsTheInterfaceAndRetriesUnderSudoOnlyWhenNotPermitted) {
  const std::string failed = "Failed to get WireGuard interface status: ";
  const std::string shown = "interface: office\n  listening port: 55555\n";
  const std::vector<std::string> wg{"wg show office"};
  // A retry shows up as three recorded calls. When sudo is missing or the error text differs, only
  // the plain call is recorded.
  const std::vector<std::string> retried{"wg show office", "sudo wg show office", "wg show office"};
  const std::string noDevice = "Unable to access interface: No such device\n";
  const std::string notPermitted = "Unable to access interface: Operation not permitted\n";
  struct Case {
    std::string name;
    bool disconnected = false;
    int exitStatus = 0;
    // For a failed wg, its standard error is passed through to the program's standard error
    // (errSeen). After a success it is dropped, as the "warnings" case shows.
    std::string out, err;                                  // what wg prints (not under sudo)
    std::optional<std::pair<int, std::string>> underSudo;  // exit status and standard error
    std::string script;                                    // run by the wg stub first
    std::string remove;                                    // a tool taken off PATH
    // The tail is empty for a disconnected file: wg still runs and fails, yet no "Failed" line is
    // printed, although wg's standard error is still seen.
    std::string tail;  // standard output after the "Checking interface" line
    std::string errSeen;
    std::vector<std::string> calls;
  } cases[] = {
      {.name = "shown", .out = shown, .tail = shown, .calls = wg},
      {.name = "warnings of a success are not shown",
       .out = shown,
       .err = "warning: something\n",
       .tail = shown,
       .calls = wg},
      {.name = "no such interface",
       .exitStatus = 1,
       .err = noDevice,
       .tail = failed + "exit status 1\n",
       .errSeen = noDevice,
       .calls = wg},
      {.name = "no such interface, disconnected",
       .disconnected = true,
       .exitStatus = 1,
       .err = noDevice,
       .errSeen = noDevice,
       .calls = wg},
      {.name = "not permitted, sudo succeeds",
       .exitStatus = 1,
       .err = notPermitted,
       .underSudo = std::pair{0, std::string()},
       .tail = shown,
       .calls = retried},
      {.name = "not permitted, sudo fails",
       .exitStatus = 1,
       .err = notPermitted,
       .underSudo = std::pair{1, std::string("sudo: a password is required\n")},
       .tail = failed + "exit status 1\n",
       .errSeen = "sudo: a password is required\n",
       .calls = retried},
      {.name = "not permitted, no sudo",
       .exitStatus = 1,
       .err = notPermitted,
       .remove = "sudo",
       .tail = failed + "exec: \"sudo\": executable file not found in $PATH\n",
       .calls = wg},
      {.name = "lower-case text",
       .exitStatus = 1,
       .err = "unable to access interface: operation not permitted\n",
       .tail = failed + "exit status 1\n",
       .errSeen = "unable to access interface: operation not permitted\n",
       .calls = wg},
      {.name = "wg missing",
       .remove = "wg",
       .tail = failed + "exec: \"wg\": executable file not found in $PATH\n" +
               "Hint: wg-quick and wg come with the wireguard-tools package: install it "
               "(apt-get install wireguard-tools).\n"},
      {.name = "wg killed",
       .script = "kill -KILL $$\n",
       .tail = failed + "signal: killed\n",
       .calls = wg},
  };
  // Each case gets its own sandbox, because tool answers, scripts and removals made below would
  // otherwise carry over into later cases.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ActionSandbox sandbox;
    // The interface is named after the file, wherever it lies.
    const std::string file = sandbox.Path("tunnels/office.conf");
    WriteFile(file, c.disconnected ? std::string(kDisconnectedMarker) : kConnectedFile);
    sandbox.WriteDefaultConfig("wireguard-config:\n  filename: " + file + "\n  wg-quick: true\n");
    sandbox.tools.Answer("wg", c.exitStatus, c.out, c.err);
    if (c.underSudo) {
      const auto& [status, err] = *c.underSudo;
      // The answer under sudo prints the interface only when it succeeds, so "not permitted, sudo
      // succeeds" ends with the same text as a plain success.
      sandbox.tools.Answer("wg", status, status == 0 ? shown : "", err, true);
    }
    sandbox.tools.Script("wg", c.script);
    // With sudo taken off PATH, the retry fails at exec and only the plain wg call is recorded.
    // With wg taken off, nothing is recorded and the package hint is printed.
    if (!c.remove.empty()) sandbox.tools.Remove(c.remove);

    // Run by someone other than root, a failure with wg present says how to
    // get past it.
    std::string tail = c.tail;
    // The expected tail depends on who runs the test. For a non-root user, any "Failed" tail
    // except wg missing gains the root hint. The disconnected case has an empty tail, so it never
    // gets the hint.
    if (geteuid() != 0 && tail.starts_with(failed) && c.remove != "wg") {
      tail +=
          "Hint: only root may query a WireGuard interface: run quorvix-wg as root (for "
          "example with sudo).\n";
    }
    // The provider keeps its own answer here, so the remote section is always kNotConnected.
    RunResult r = sandbox.Run({"status", "-verbose"});
    EXPECT_EQ(r.exitCode, 0);
    EXPECT_EQ(r.out,
              Banner() + kRemoteHeader + kNotConnected + kLocalHeader +
                  "Reading config file: " + file + "\n" +
                  (c.disconnected ? "Local connection status: DISCONNECTED\n" : kConnectedDetails) +
                  kInterfaceHeader + "Checking interface: office\n" + tail);
    // "lower-case text" expects no retry: only the exact "Operation not permitted" text sends the
    // query to sudo.
    EXPECT_EQ(r.err, c.errSeen);
    EXPECT_EQ(sandbox.tools.Calls(), c.calls);
  }
}

TEST(StatusDefaultPath, SearchesTheUsualPlacesInOrder) {
  std::string present;
  // The search looks in /etc/wireguard before the working directory, so an existing system file
  // would change every expected result.
  if (SystemDefaultPresent(&present)) GTEST_SKIP() << present << " exists on this machine";
  struct Case {
    std::string name;
    std::vector<std::string> files;  // made in the working directory
    std::string dir;                 // also made there, when set
    std::string dangling;            // a symbolic link to nothing, when set
    std::string local;               // after the local header
    std::vector<std::string> calls;
  } cases[] = {
      {"none", {}, "", "", kNoFile, {}},
      {"wg1 only",
       {"wg1.conf"},
       "",
       "",
       "Reading config file: ./wg1.conf\n" + kConnectedDetails + kInterfaceHeader +
           "Checking interface: wg1\n",
       {"wg show wg1"}},
      {"wg0 before wg1",
       {"wg0.conf", "wg1.conf"},
       "",
       "",
       "Reading config file: ./wg0.conf\n" + kConnectedDetails + kInterfaceHeader +
           "Checking interface: wg0\n",
       {"wg show wg0"}},
      {"a dangling link is not there",
       {"wg1.conf"},
       "",
       "wg0.conf",
       "Reading config file: ./wg1.conf\n" + kConnectedDetails + kInterfaceHeader +
           "Checking interface: wg1\n",
       {"wg show wg1"}},
      {"a directory counts",
       {"wg1.conf"},
       "wg0.conf",
       "",
       "Reading config file: ./wg0.conf\nFailed to read WireGuard config: could not open "
       "wireguard config file ./wg0.conf: ./wg0.conf is a directory, not a regular file\n" +
           kReadFailedHint,
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ActionSandbox sandbox;
    // No filename is configured, so the default search applies. wg-quick is on so that any file
    // that is found leads to a "wg show" for its interface.
    sandbox.WriteDefaultConfig("wireguard-config:\n  wg-quick: true\n");
    for (const std::string& f : c.files) WriteFile(sandbox.Path(f), kConnectedFile);
    // A directory named wg0.conf wins over a real wg1.conf, and then the read fails, so no
    // interface section and no wg call follow.
    if (!c.dir.empty()) std::filesystem::create_directory(sandbox.Path(c.dir));
    if (!c.dangling.empty()) {
      // "nowhere" is never created, so the link dangles, and the search falls through to wg1.conf.
      std::filesystem::create_symlink(sandbox.Path("nowhere"), sandbox.Path(c.dangling));
    }
    RunResult r = sandbox.Run({"status", "-verbose"});
    EXPECT_EQ(r.exitCode, 0);
    // Files found by the search are reported with a "./" prefix, as in "./wg0.conf", unlike a
    // configured relative filename.
    EXPECT_EQ(r.out, Banner() + kRemoteHeader + kNotConnected + kLocalHeader + c.local);
    EXPECT_EQ(sandbox.tools.Calls(), c.calls);
  }
}

}  // namespace
