// quorvix-wg connect as a user runs it: against the fake provider, with stub
// WireGuard tools as the only programs on PATH.
#include <gtest/gtest.h>

#include <filesystem>
#include <nlohmann/json.hpp>

#include "action_sandbox.h"
#include "settings.h"
#include "text.h"

namespace {

using nlohmann::json;

const std::string kFatal = "Action execution failed: ";
const std::string kAttempting = "Attempting to bring up WireGuard interface with wg-quick...\n";
const std::string kOwnHostPath = "/quorvix/wg/connections";

std::string Found(const std::string& name, const std::string& server) {
  return "Found location: " + name + " (" + server + "), connecting...\n";
}

std::string Wrote(const std::string& filename) {
  return "Successfully wrote WireGuard configuration to " + filename + "\n";
}

// A location that takes connections on its own host under the server domain.
LocationInfo OwnHost(const std::string& label, const std::string& name) {
  const std::string host = label + std::string(serverDomainSuffix);
  return {.Basename = host, .Name = name, .Hostname = host, .Region = "Europe"};
}

// A location reached through the API host by its spoke id.
LocationInfo BehindSpoke(const std::string& host, const std::string& name) {
  const std::string label = host.substr(0, host.find('.'));
  return {.Basename = host, .Name = name, .Hostname = host, .SpokeId = label + "-spoke"};
}

// The file connect must leave for this registration; lines 9 to 11 are the
// optional PostUp, PostDown and DNS lines, as given.
std::string ExpectedFile(const RegisteredConnection& c, const std::string& privateKey,
                         const std::string& line9, const std::string& line10,
                         const std::string& line11) {
  return "# Do not remove these values, they are used for the disconnect call.\n"
         "# Quorvix-Connection-ID = " +
         c.id +
         "\n"
         "# Quorvix-WgUrl = " +
         c.url +
         "\n"
         "[Interface]\n"
         "SaveConfig = false\n"
         "ListenPort = 55555\n"
         "PrivateKey = " +
         privateKey +
         "\n"
         "Address = " +
         c.grant.address + "/32\n" + line9 + "\n" + line10 + "\n" + line11 +
         "\n"
         "\n"
         "[Peer]\n"
         "PublicKey = " +
         c.grant.serverPublicKey +
         "\n"
         "PresharedKey = " +
         c.presharedKey +
         "\n"
         "Endpoint = " +
         c.grant.endpoint +
         "\n"
         "AllowedIPs = 0.0.0.0/1,128.0.0.0/1\n";
}

// The value after "PrivateKey = " in a written file.
std::string PrivateKeyIn(const std::string& file) {
  for (const std::string& line : Lines(file)) {
    if (line.starts_with("PrivateKey = ")) return line.substr(13);
  }
  return "";
}

TEST(Connect, RegistersAndWritesTheFileForBothKindsOfLocation) {
  struct Case {
    std::string server;
    std::string wireguardYaml;  // keys under wireguard-config besides the file name
    std::string found;
    std::string host;  // the host the proxy was asked to reach
    std::string path;
    std::string bodyServer;
    std::string lines9to11[3];
  } cases[] = {
      {"Amsterdam",
       "",
       Found("Amsterdam", ""),
       "nl-ams-001" + std::string(serverDomainSuffix),
       kOwnHostPath,
       "",
       {"", "", "DNS = 10.64.0.1"}},
      {"us4",
       "  ignoredns: true\n"
       "  postup: 'ip route add %s/32 via 192.168.0.1'\n"
       "  postdown: 'ip route del %s/32'\n",
       Found("New York", "us4"),
       "api.quorvix.io",
       "/quorvix/spokes/us4-spoke/wg/connections",
       "us4",
       {"PostUp = ip route add 198.51.100.7/32 via 192.168.0.1",
        "PostDown = ip route del 198.51.100.7/32", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.server);
    ActionSandbox sandbox;
    Account account = sandbox.provider.CurrentAccount();
    account.realm = "qv-eu-7";  // the realm header must carry what the settings said
    sandbox.provider.SetAccount(account);
    sandbox.WriteConfig("connection:\n  server: " + c.server +
                        "\nwireguard-config:\n  filename: wg0.conf\n" + c.wireguardYaml);
    RunResult r = sandbox.Run({"connect"});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, Banner() + c.found + Wrote("wg0.conf"));
    EXPECT_EQ(r.err, "");
    EXPECT_TRUE(sandbox.tools.Calls().empty());  // no wg-quick unless asked for

    auto requests = sandbox.provider.Requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].method, "GET");
    EXPECT_EQ(requests[0].target, "/settings");
    const RecordedRequest& post = requests[1];
    EXPECT_EQ(post.method, "POST");
    EXPECT_EQ(post.connectTarget, c.host + ":443");
    EXPECT_EQ(post.Host(), c.host);
    EXPECT_EQ(post.target, c.path);
    EXPECT_EQ(post.Header("Username"), account.username);
    EXPECT_EQ(post.Header("Password"), account.password);
    EXPECT_EQ(post.Header("X-QV-Realm"), account.realm);
    EXPECT_EQ(post.Header("Content-Type"), "application/json");

    auto connections = sandbox.provider.Connections();
    ASSERT_EQ(connections.size(), 1u);
    const RegisteredConnection& registered = connections[0];
    EXPECT_EQ(registered.url, "https://" + c.host + c.path);

    // The relative file name is taken from the working directory.
    const std::string file = ReadFile(sandbox.Path("wg0.conf"));
    const std::string privateKey = PrivateKeyIn(file);
    EXPECT_EQ(file, ExpectedFile(registered, privateKey, c.lines9to11[0], c.lines9to11[1],
                                 c.lines9to11[2]));
    EXPECT_EQ(Lines(file).size(), 17u);
    EXPECT_EQ(FileMode(sandbox.Path("wg0.conf")), 0600u) << "the file holds a private key";
    // What the provider got is the public half of the key in the file.
    const std::string publicKey = PublicKeyOf(privateKey);
    ASSERT_EQ(publicKey.size(), 44u) << privateKey;
    EXPECT_EQ(post.body,
              R"({"Server":")" + c.bodyServer + R"(","ClientKey":")" + publicKey + "\"}");
    EXPECT_EQ(registered.clientKey, publicKey);
  }
}

class ConnectSelection : public testing::Test {
 protected:
  void SetUp() override {
    sandbox_.WriteConfig("wireguard-config:\n  filename: wg0.conf\n");
    sandbox_.provider.SetLocations({
        OwnHost("de-ber-001", "us4"),  // a name equal to a later short id
        BehindSpoke("us4.quorvix.net", "New York"), BehindSpoke("sg1.quorvix.net", "Singapore"),
        OwnHost("sg-sin-002", "sg1"),  // a name equal to an earlier short id
        OwnHost("nl-ams-001", "Amsterdam"),
        OwnHost("nl-ams-009", "Amsterdam"),  // the same name again
    });
  }

  ActionSandbox sandbox_;
};

TEST_F(ConnectSelection, TakesTheFirstLocationWhoseShortIdOrNameMatches) {
  const std::string suffix(serverDomainSuffix);
  struct Case {
    std::string identifier;
    std::string found;
    std::string host;
    std::string path;
  } cases[] = {
      {"us4", Found("us4", ""), "de-ber-001" + suffix, kOwnHostPath},
      {"New York", Found("New York", "us4"), "api.quorvix.io",
       "/quorvix/spokes/us4-spoke/wg/connections"},
      {"sg1", Found("Singapore", "sg1"), "api.quorvix.io",
       "/quorvix/spokes/sg1-spoke/wg/connections"},
      {"Amsterdam", Found("Amsterdam", ""), "nl-ams-001" + suffix, kOwnHostPath},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.identifier);
    // The last run's file records a live connection, which connect keeps.
    std::filesystem::remove(sandbox_.Path("wg0.conf"));
    const size_t before = sandbox_.provider.Requests().size();
    RunResult r = sandbox_.Run({"connect", "-server", c.identifier});
    ASSERT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, Banner() + c.found + Wrote("wg0.conf"));
    auto requests = sandbox_.provider.Requests();
    ASSERT_EQ(requests.size(), before + 2);
    EXPECT_EQ(requests.back().method, "POST");
    EXPECT_EQ(requests.back().connectTarget, c.host + ":443");
    EXPECT_EQ(requests.back().target, c.path);
  }
}

TEST_F(ConnectSelection, NoExactMatchIsAnInvalidConfigBeforeAnyConnectRequest) {
  // Letter case and surrounding blanks count; a location with its own host
  // has no short id, so its host label finds nothing.
  for (const std::string identifier :
       {"US4", "new york", " sg1", "sg1 ", "Amsterdam\t", "nl-ams-001", "de-ber-001"}) {
    SCOPED_TRACE(identifier);
    RunResult r = sandbox_.Run({"connect", "-server", identifier});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, Banner());
    // A log entry shows a tab as \t, as it shows every control character.
    EXPECT_EQ(LogEntryText(r.err), kFatal +
                                       "invalid config: Could not find a location server "
                                       "identifier: '" +
                                       EscapeControls(identifier) + "'\n");
  }
  sandbox_.provider.SetLocations({});
  RunResult r = sandbox_.Run({"connect", "-server", "Amsterdam"});
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(LogEntryText(r.err), kFatal +
                                     "invalid config: Could not find a location server "
                                     "identifier: 'Amsterdam'\n");

  EXPECT_TRUE(RequestsWithMethod(sandbox_.provider, "POST").empty());
  EXPECT_FALSE(PathExists(sandbox_.Path("wg0.conf")));
}

TEST(Connect, BringsTheInterfaceUpWithWgQuickWhenAsked) {
  const std::string upFails =
      kFatal + "command execution failed: Failed to bring up WireGuard interface: ";
  const std::string installTools =
      "Hint: wg-quick and wg come with the wireguard-tools package: install it (apt-get install "
      "wireguard-tools).\n";
  const std::string installResolvconf =
      "Hint: wg-quick exits 127 when a program it runs is missing, for the DNS line resolvconf: "
      "install openresolv (or, with systemd-resolved, link resolvectl as resolvconf), or connect "
      "with -ignoredns.\n";
  struct Case {
    std::string name;
    int exitStatus = 0;
    std::string out, err;  // what the stub prints on each stream
    std::string script;    // run by the stub first
    bool missing = false;  // no wg-quick on PATH
    bool ignoredns = false;
    std::string fatal;  // the fatal entry's text and what follows it; empty: success
  } cases[] = {
      {.name = "succeeds",
       .out = "[#] ip link add wg0 type wireguard\n",
       .err = "[#] wg setconf wg0\n"},
      {.name = "fails",
       .exitStatus = 1,
       .out = "[#] ip link add wg0 type wireguard\n",
       .err = "RTNETLINK answers: File exists\n",
       .fatal = upFails + "exit status 1\n"},
      {.name = "killed", .script = "kill -KILL $$\n", .fatal = upFails + "signal: killed\n"},
      {.name = "hangs up", .script = "kill -HUP $$\n", .fatal = upFails + "signal: hangup\n"},
      {.name = "missing",
       .missing = true,
       .fatal =
           upFails + "exec: \"wg-quick\": executable file not found in $PATH\n" + installTools},
      // wg-quick's shell did not find a program: with a DNS line, most likely resolvconf.
      {.name = "127 with DNS",
       .exitStatus = 127,
       .err = "/usr/bin/wg-quick: line 32: resolvconf: command not found\n",
       .fatal = upFails + "exit status 127\n" + installResolvconf},
      {.name = "127 without DNS",
       .exitStatus = 127,
       .ignoredns = true,
       .fatal = upFails + "exit status 127\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ActionSandbox sandbox;
    sandbox.WriteConfig(
        "connection:\n  server: Amsterdam\nwireguard-config:\n  filename: wg0.conf\n  wg-quick: "
        "true\n  ignoredns: " +
        std::string(c.ignoredns ? "true" : "false") + "\n");
    sandbox.tools.Answer("wg-quick", c.exitStatus, c.out, c.err);
    sandbox.tools.Script("wg-quick", c.script);
    if (c.missing) sandbox.tools.Remove("wg-quick");

    // Our lines, the tool's output on both streams and the outcome, in the
    // order they happened.
    RunResult r = sandbox.Transcript({"connect"});
    const std::string before =
        Banner() + Found("Amsterdam", "") + Wrote("wg0.conf") + kAttempting + c.out + c.err;
    if (c.fatal.empty()) {
      EXPECT_EQ(r.exitCode, 0);
      EXPECT_EQ(r.out, before + "WireGuard interface is up.\n");
    } else {
      EXPECT_EQ(r.exitCode, 1);
      SplitTranscript split = SplitAtLogEntry(r.out);
      EXPECT_EQ(split.before, before);
      EXPECT_EQ(split.entry, c.fatal);
    }
    // wg-quick takes a bare "wg0.conf" for an interface name: it gets the path.
    EXPECT_EQ(sandbox.tools.Calls(),
              c.missing ? std::vector<std::string>{}
                        : std::vector<std::string>{"wg-quick up " + sandbox.Path("wg0.conf")});
    // Nothing is undone: the file stays written and the connection registered.
    EXPECT_EQ(Lines(ReadFile(sandbox.Path("wg0.conf"))).size(), 17u);
    EXPECT_EQ(sandbox.provider.Connections().size(), 1u);
  }
}

TEST(Connect, EachFailingStepEndsTheRunWithItsErrorKind) {
  const std::string api = kFatal + "API failure: ";
  const std::string write =
      kFatal + "WireGuard operation failed: Failed to write WireGuard config: ";
  const std::string found = Found("Amsterdam", "");
  struct Case {
    std::string name;
    std::optional<std::string> settingsBody;  // in place of the account's settings
    std::optional<Reply> connectReply;        // in place of the provider's own answer
    std::string password;                     // when set, instead of the account's
    std::string server = "Amsterdam";
    std::string filename = "wg0.conf";
    std::string out;  // after the banner
    std::string log;
    size_t registered = 0;  // connections the provider holds afterwards
  } cases[] = {
      {.name = "wrong password",
       .password = "not-the-password",
       .log = api + "Failed to get settings to find server: API request failed with status: 401 "
                    "Unauthorized\n"},
      {.name = "settings not JSON",
       .settingsBody = "<html>",
       .log = api + "Failed to get settings to find server: failed to parse settings JSON: invalid "
                    "character '<' looking for beginning of value\n"},
      {.name = "settings null",
       .settingsBody = "null",
       .log =
           kFatal + "invalid config: Could not find a location server identifier: 'Amsterdam'\n"},
      // A location with nothing but a name: no short id and no URL of its
      // own, and no spoke id to reach it by either. Nothing is sent for it.
      {.name = "location without host name",
       .settingsBody = R"({"vpn":{"locations":[{"name":"Solo"}]}})",
       .server = "Solo",
       .log = api + "Refusing location \"Solo\": its spoke id \"\" is not a URL path segment\n"},
      {.name = "own host without base name",
       .settingsBody = R"({"vpn":{"locations":[{"name":"Void","hostname":"x)" +
                       std::string(serverDomainSuffix) + R"("}]}})",
       .server = "Void",
       .log = api + "Refusing location \"Void\": its base name \"\" is not a host name\n"},
      {.name = "connect answered 200",
       .connectReply = Reply{200, std::nullopt, "{}", {}},
       .out = found,
       .log = api + "WireGuard connect API failed: API request failed with status: 200 OK\n"},
      {.name = "connect answered 500",
       .connectReply = Reply{500, std::nullopt, R"({"error":"boom"})", {}},
       .out = found,
       .log = api + "WireGuard connect API failed: API request failed with status: 500 Internal "
                    "Server Error\n"},
      {.name = "connect answered 201 with HTML",
       .connectReply = Reply{201, std::nullopt, "<html>", {}},
       .out = found,
       .log = api + "WireGuard connect API failed: invalid character '<' looking for beginning of "
                    "value\n"},
      // Found before the provider is asked, so no registration is lost.
      {.name = "directory missing",
       .filename = "nodir/wg0.conf",
       .log = write + "cannot lock nodir/wg0.conf: open nodir/.wg0.conf.lock: no such file or "
                      "directory\n"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ActionSandbox sandbox;
    const Account account = sandbox.provider.CurrentAccount();
    sandbox.WriteDefaultConfig("account:\n  username: " + account.username + "\n  password: " +
                               (c.password.empty() ? account.password : c.password) +
                               "\nconnection:\n  server: " + c.server +
                               "\nwireguard-config:\n  filename: " + c.filename + "\n");
    sandbox.provider.SetSettingsBody(c.settingsBody);
    if (c.connectReply) {
      sandbox.provider.AddOverride({.method = "POST", .reply = c.connectReply});
    }
    RunResult r = sandbox.Run({"connect"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, Banner() + c.out);
    EXPECT_EQ(LogEntryText(r.err), c.log);
    EXPECT_EQ(sandbox.provider.Connections().size(), c.registered);
    EXPECT_FALSE(PathExists(sandbox.Path("wg0.conf")));
    if (!c.password.empty()) {
      EXPECT_EQ(r.err.find(c.password), std::string::npos) << "the password is never shown";
    }
  }
}

// A 201 answer that the file writer must refuse: the file that was there
// stays as it was, whatever the answer holds.
TEST(Connect, RefusesAnswersThatWouldMakeABadFile) {
  const json good = {{"ConnectionId", "c-1"},
                     {"Interface", {{"Address", "10.64.0.2"}, {"DNS", {"10.64.0.1"}}}},
                     {"Peer",
                      {{"PublicKey", "MDEyMzQ1Njc4OWFiY2RlZjAxMjM0NTY3ODlhYmNkZWY="},
                       {"Endpoint", "198.51.100.7:51820"},
                       {"PresharedKey", "ZmVkY2JhOTg3NjU0MzIxMGZlZGNiYTk4NzY1NDMyMTA="},
                       {"NAT_FW", false}}}};
  const std::string write = "WireGuard operation failed: Failed to write WireGuard config: ";
  struct Case {
    std::string name;
    std::string body;
    std::string error;  // after "Action execution failed: "
  } cases[] = {
      {"empty object", "{}", write + "key validation failed: public key required"},
      {"null", "null", write + "key validation failed: public key required"},
      {"short public key", "", ""},
      {"preshared key not Base64", "", ""},
      {"address with prefix", "", write + "invalid interface address format: 10.64.0.2/32"},
      {"endpoint by name", "", write + "invalid IP in endpoint: vpn.example.net"},
      {"no endpoint", "", write + "invalid IP in endpoint: "},
      {"no DNS", "", write + "DNS servers required when not ignoring DNS"},
      {"line break in id", "", write + "connection id must not contain a line break"},
      {"address of the wrong type", "", ""},
  };
  auto with = [&](auto change) {
    json body = good;
    change(body);
    return body.dump();
  };
  cases[2].body = with([](json& b) { b["Peer"]["PublicKey"] = "AAAAAAAAAAAAAAAAAAAAAA=="; });
  cases[2].error = write + "key validation failed: invalid public key length: got 16, expected 32";
  cases[3].body = with([](json& b) { b["Peer"]["PresharedKey"] = "not a key at all"; });
  cases[3].error = write +
                   "key validation failed: invalid preshared key (base64 decode failed): illegal "
                   "base64 data at input byte 3";
  cases[4].body = with([](json& b) { b["Interface"]["Address"] = "10.64.0.2/32"; });
  cases[5].body = with([](json& b) { b["Peer"]["Endpoint"] = "vpn.example.net:51820"; });
  cases[6].body = with([](json& b) { b["Peer"].erase("Endpoint"); });
  cases[7].body = with([](json& b) { b["Interface"]["DNS"] = json::array(); });
  cases[8].body = with([](json& b) { b["ConnectionId"] = "c-1\nPostUp = touch /tmp/owned"; });
  cases[9].body = with([](json& b) { b["Interface"]["Address"] = 7; });
  cases[9].error =
      "API failure: WireGuard connect API failed: json: cannot unmarshal number into field "
      "ResponseBody.Interface.Address of type string";

  ActionSandbox sandbox;
  sandbox.WriteConfig(
      "connection:\n  server: Amsterdam\nwireguard-config:\n  filename: wg0.conf\n");
  WriteFile(sandbox.Path("wg0.conf"), "previous contents\n", 0600);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    sandbox.provider.ClearOverrides();
    sandbox.provider.AddOverride({.method = "POST", .reply = Reply{201, std::nullopt, c.body, {}}});
    RunResult r = sandbox.Run({"connect"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, Banner() + Found("Amsterdam", ""));
    // The provider said 201, so the connection is deleted again where its id
    // allows; this provider never registered it, and says so.
    std::string note;
    if (c.name == "address of the wrong type") {
      note = "";
    } else if (c.name == "empty object" || c.name == "null" || c.name == "line break in id") {
      note =
          "The provider may still hold the new connection: its id cannot be sent back safely "
          "to delete it.\n";
    } else {
      note = "The new connection c-1 is not registered any more.\n";
    }
    EXPECT_EQ(LogEntryText(r.err), kFatal + c.error + "\n" + note);
    EXPECT_EQ(ReadFile(sandbox.Path("wg0.conf")), "previous contents\n");
  }
}

}  // namespace
