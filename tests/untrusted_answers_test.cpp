// The provider's answers are outside input, even over verified TLS. Hostile
// values must not move the credentials to another host or path, forge a
// line of output or reach the terminal as control characters; and the
// program's own settings and its children stay its own.
#include <gtest/gtest.h>
#include <signal.h>

#include <functional>
#include <sstream>
#include <thread>

#include "action_sandbox.h"
#include "settings.h"
#include "text.h"

namespace {

using namespace std::chrono_literals;

// Control characters other than the line feed, by offset: C0, DEL, C1 and
// bytes that are not UTF-8 at all (a lone C1 byte among them).
std::string ControlBytes(std::string_view text) {
  std::string found;
  for (size_t at = 0; at < text.size();) {
    size_t length;
    const long cp = DecodeUtf8(text.substr(at), length);
    if (cp < 0 || (cp < 0x20 && cp != '\n') || (cp >= 0x7F && cp <= 0x9F)) {
      found += "@" + std::to_string(at) + " ";
    }
    at += length;
  }
  return found;
}

size_t LinesStartingWith(const std::string& text, const std::string& start) {
  size_t n = 0;
  for (const std::string& line : Lines(text)) {
    // A log entry's text starts after its date and time.
    if (line.starts_with(start) || line.find(" " + start) == 19) ++n;
  }
  return n;
}

// Whether the process has ended (within a moment: the stub's sleep dies a
// little after the stub). A zombie waiting for whoever adopted it counts.
bool Ended(pid_t pid) {
  for (int i = 0; i < 200; ++i) {
    const std::string stat = ReadFile("/proc/" + std::to_string(pid) + "/stat");
    const size_t paren = stat.rfind(')');
    if (stat.empty() || (paren != std::string::npos && stat.compare(paren, 4, ") Z ") == 0)) {
      return true;
    }
    std::this_thread::sleep_for(10ms);
  }
  return false;
}

LocationInfo OwnHost(std::string basename, std::string name) {
  return {.Basename = std::move(basename),
          .Name = std::move(name),
          .Hostname = "trap" + std::string(serverDomainSuffix),
          .Region = "Europe"};
}

LocationInfo BehindSpoke(std::string spoke, std::string name) {
  return {.Basename = "us4.quorvix.net",
          .Name = std::move(name),
          .Hostname = "us4.quorvix.net",
          .SpokeId = std::move(spoke)};
}

const std::string kJsonAnswer =
    R"({"ConnectionId":"c-1","Interface":{"Address":"10.0.0.2\nWireGuard interface is up.",)"
    R"("DNS":["10.0.0.1"]},"Peer":{"PublicKey":"MDEyMzQ1Njc4OWFiY2RlZjAxMjM0NTY3ODlhYmNkZWY=",)"
    R"("Endpoint":"198.51.100.7:51820","PresharedKey":"",)"
    R"("NAT_FW":false}})";

TEST(UntrustedAnswers, HostileValuesEndInAClearErrorOrTheRightResult) {
  struct Case {
    std::string name;
    std::function<void(FakeProvider&)> setup;
    std::vector<std::string> args;
    int exitCode;
    std::vector<std::string> shown;  // each must appear in the transcript
    std::string forged;              // a line that must not appear more often than `once`
    size_t once = 0;
    size_t posts = 0;    // connect requests the provider received
    size_t deletes = 0;  // delete requests (a rollback's)
  } cases[] = {
      {"user info in a base name",
       [](FakeProvider& p) { p.SetLocations({OwnHost("api.quorvix.io@127.0.0.1:1", "Trap")}); },
       {"connect", "-server", "Trap"},
       1,
       {"API failure: Refusing location \"Trap\": its base name \"api.quorvix.io@127.0.0.1:1\" is "
        "not a host name\n"}},
      {"path and query in a base name",
       [](FakeProvider& p) { p.SetLocations({OwnHost("evil.example/x?", "Trap")}); },
       {"connect", "-server", "Trap"},
       1,
       {"its base name \"evil.example/x?\" is not a host name\n"}},
      {"a spoke id that climbs out of its path",
       [](FakeProvider& p) { p.SetLocations({BehindSpoke("a/../../../settings", "Trap")}); },
       {"connect", "-server", "Trap"},
       1,
       {"its spoke id \"a/../../../settings\" is not a URL path segment\n"}},
      {"a spoke id with a query",
       [](FakeProvider& p) { p.SetLocations({BehindSpoke("us4-spoke?x=1#", "Trap")}); },
       {"connect", "-server", "Trap"},
       1,
       {"its spoke id \"us4-spoke?x=1#\" is not a URL path segment\n"}},
      {"escape sequences in the location list",
       [](FakeProvider& p) {
         p.SetLocations({{.Name = "\x1b]0;pwned\x07\x1b[2J",
                          .Hostname = "h\xc2\x9b"
                                      "31m.example",
                          .Region = "Europe\r",
                          .Status = "online\nAvailable VPN Locations:"}});
       },
       {"list"},
       0,
       {" - Region: Europe\\r        | Name: \\x1b]0;pwned\\a\\x1b[2J    | Hostname: "
        "h\\u009b31m.example",
        " | Status: online\\nAvailable VPN Locations:\n"},
       "Available VPN Locations:",
       1},
      {"a reason phrase with control characters",
       [](FakeProvider& p) {
         p.AddOverride(
             {.path = "/settings", .reply = Reply{401, "Unauthorized\x1b[2J\x07\x7f", "", {}}});
       },
       {"list"},
       1,
       {"API request failed with status: 401 Unauthorized\\x1b[2J\\a\\x7f\n"}},
      {"status fields that would forge a line",
       [](FakeProvider& p) {
         p.SetStatusBody(R"({"connected":false,"ip":"1.2.3.4\nConnected State: true",)"
                         R"("name":"\u001b]0;pwned\u0007","country_code":"\u009b2J"})");
       },
       {"status"},
       0,
       {"IP Address: 1.2.3.4\\nConnected State: true\n",
        "Geo Location: \\x1b]0;pwned\\a \\u009b2J\n"},
       "Connected State: true"},
      {"a raw body with control characters",
       [](FakeProvider& p) { p.SetStatusBody("not JSON\x1b[2J\r\nsecond line\x07"); },
       {"status"},
       0,
       {"Raw JSON: not JSON\\x1b[2J\\r\nsecond line\\a\n"}},
      {"an address that would add a line",
       [](FakeProvider& p) {
         p.AddOverride({.method = "POST", .reply = Reply{201, std::nullopt, kJsonAnswer, {}}});
       },
       {"connect", "-server", "Amsterdam"},
       1,
       {"invalid interface address format: 10.0.0.2\\nWireGuard interface is up.\n"},
       "WireGuard interface is up.",
       0,
       1,
       1},
      {"a connection id cut short by a NUL",
       [](FakeProvider& p) { p.SetNextConnectionId(std::string("ab\0cd", 5)); },
       {"connect", "-server", "Amsterdam"},
       1,
       {"connection id \"ab\\x00cd\" is not a URL path segment\n"
        "The provider may still hold the new connection: its id cannot be sent back safely to "
        "delete it.\n"},
       "",
       0,
       1},
      {"escape sequences in a location's name",
       [](FakeProvider& p) {
         p.SetLocations(
             {OwnHost("nl-ams-001" + std::string(serverDomainSuffix), "\x1b[31mRed\x1b[0m")});
       },
       {"connect", "-server", "\x1b[31mRed\x1b[0m"},
       0,
       {"Found location: \\x1b[31mRed\\x1b[0m (), connecting...\n"},
       "",
       0,
       1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ActionSandbox sandbox;
    sandbox.WriteConfig("wireguard-config:\n  filename: wg0.conf\n");
    c.setup(sandbox.provider);
    RunResult r = sandbox.Transcript(c.args);
    EXPECT_EQ(r.exitCode, c.exitCode) << r.out;
    EXPECT_EQ(ControlBytes(r.out), "") << r.out;
    for (const std::string& part : c.shown) EXPECT_NE(r.out.find(part), std::string::npos) << r.out;
    if (!c.forged.empty()) {
      EXPECT_EQ(LinesStartingWith(r.out, c.forged), c.once) << r.out;
    }
    EXPECT_EQ(RequestsWithMethod(sandbox.provider, "POST").size(), c.posts);
    EXPECT_EQ(RequestsWithMethod(sandbox.provider, "DELETE").size(), c.deletes);
    // Every tunnel the proxy was asked for leads to the provider's own hosts.
    for (const ConnectRecord& tunnel : sandbox.provider.Connects()) {
      EXPECT_TRUE(tunnel.tunnelled) << tunnel.target;
      EXPECT_TRUE(tunnel.target == std::string(apiHost) + ":443" ||
                  tunnel.target.ends_with(std::string(serverDomainSuffix) + ":443"))
          << tunnel.target;
    }
  }
}

// A password given in the environment stays in the program: wg-quick, its
// PostUp commands and whatever else it starts see none of the program's
// settings.
TEST(UntrustedAnswers, ChildrenSeeNoneOfTheProgramsSettings) {
  ActionSandbox sandbox;
  sandbox.WriteDefaultConfig(
      "account:\n  username: " + sandbox.provider.CurrentAccount().username +
      "\n  password:\nconnection:\n  server: Amsterdam\nwireguard-config:\n  filename: wg0.conf\n"
      "  wg-quick: false\n");
  sandbox.options.env["QUORVIX_ACCOUNT.PASSWORD"] = sandbox.provider.CurrentAccount().password;
  sandbox.options.env["QUORVIX_WIREGUARD-CONFIG.WG-QUICK"] = "true";
  sandbox.tools.Script("wg-quick", "/bin/cat /proc/$$/environ > \"$here/wg-quick.environ\"\n");
  RunResult r = sandbox.Run({"connect"});
  ASSERT_EQ(r.exitCode, 0) << r.err;
  const std::string environ = ReadFile(sandbox.tools.Dir() + "/wg-quick.environ");
  ASSERT_NE(environ.find("HOME=" + sandbox.Home()), std::string::npos) << "the rest is inherited";
  EXPECT_EQ(environ.find("QUORVIX_"), std::string::npos) << environ;
  EXPECT_EQ(environ.find(sandbox.provider.CurrentAccount().password), std::string::npos);
}

// Asked to stop while wg-quick runs, the program passes the signal on,
// waits for wg-quick to end, reports it, and then stops itself.
TEST(UntrustedAnswers, ASignalReachesTheChildAndNothingIsLeftRunning) {
  ActionSandbox sandbox;
  sandbox.WriteConfig(
      "connection:\n  server: Amsterdam\nwireguard-config:\n  filename: wg0.conf\n  wg-quick: "
      "true\n");
  sandbox.tools.Script("wg-quick",
                       "trap 'echo TERM > \"$here/wg-quick.signal\"; kill $child; exit 143' TERM\n"
                       "/bin/sleep 30 &\n"
                       "child=$!\n"
                       "echo \"$$ $child\" > \"$here/wg-quick.pids.new\"\n"
                       "/bin/mv \"$here/wg-quick.pids.new\" \"$here/wg-quick.pids\"\n"
                       "wait $child\n");
  RunningProgram run({ProgramPath(), "connect"}, sandbox.options);
  const std::string pidsFile = sandbox.tools.Dir() + "/wg-quick.pids";
  for (int i = 0; i < 1000 && !PathExists(pidsFile); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(PathExists(pidsFile));
  kill(run.Pid(), SIGTERM);
  RunResult r = run.Wait();

  EXPECT_EQ(r.exitCode, 143);
  EXPECT_EQ(ReadFile(sandbox.tools.Dir() + "/wg-quick.signal"), "TERM\n");
  EXPECT_EQ(LogEntryText(r.err),
            "Action execution failed: command execution failed: Failed to "
            "bring up WireGuard interface: exit status 143\n");
  std::istringstream pids(ReadFile(pidsFile));
  for (pid_t pid; pids >> pid;) EXPECT_TRUE(Ended(pid)) << "process " << pid << " is still running";
}

}  // namespace
