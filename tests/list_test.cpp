// quorvix-wg list against the fake provider, through its proxy and CA.
#include <gtest/gtest.h>

#include <chrono>
#include <map>

#include "cli.h"
#include "fake_provider.h"

namespace {

// Printed even when no location follows.
const std::string kHeading = "Available VPN Locations:\n";
// The start of every provider failure's fatal line. Each case below appends its own cause.
const std::string kFailed = "Action execution failed: API failure: Failed to get settings: ";

// SetUp points the sandbox at the fake (the proxy test reads HTTPS_PROXY from the sandbox's
// environment). It then writes the fake's current credentials into the default config, so every
// list run authenticates.
class ListTest : public testing::Test {
 protected:
  void SetUp() override {
    fake_.Configure(sandbox_);
    const Account account = fake_.CurrentAccount();
    sandbox_.WriteDefaultConfig("account:\n  username: " + account.username +
                                "\n  password: " + account.password + "\n");
  }

  // Type and status default to a usable location, so most calls give only region, name and host.
  LocationInfo Location(std::string region, std::string name, std::string hostname,
                        std::string type = "wireguard", std::string status = "online") {
    LocationInfo l;
    l.Region = std::move(region);
    l.Name = std::move(name);
    l.Hostname = std::move(hostname);
    l.ServerType = std::move(type);
    l.Status = std::move(status);
    return l;
  }

  FakeProvider fake_;
  CliSandbox sandbox_;
};

// Rows sort by region, then name, in byte order: "EU" comes before "eu", and Amsterdam before
// Berlin. Columns are padded but never cut: the long hostname pushes its row out. Zürich gets
// Berlin's padding, so widths count characters, not UTF-8 bytes.
TEST_F(ListTest, PrintsTheSortedTable) {
  fake_.SetLocations({
      Location("EU", "Berlin", "de1.quorvix.net"),
      Location("eu", "oslo", "no1.quorvix.net", "p2p", "maintenance"),
      Location("Asia", "Tokyo", "jp1.quorvix.net"),
      Location("EU", "Z\u00fcrich", "ch1.quorvix.net"),
      Location("EU", "Amsterdam", "nl-ams-001-with-a-very-long-host-name.servers.quorvix.io"),
  });
  const std::string table =
      kHeading +
      " - Region: Asia            | Name: Tokyo                    | Hostname: jp1.quorvix.net"
      "                               | Type: wireguard | Status: online\n"
      " - Region: EU              | Name: Amsterdam                | Hostname: "
      "nl-ams-001-with-a-very-long-host-name.servers.quorvix.io | Type: wireguard | Status: "
      "online\n"
      " - Region: EU              | Name: Berlin                   | Hostname: de1.quorvix.net"
      "                               | Type: wireguard | Status: online\n"
      " - Region: EU              | Name: Z\u00fcrich                   | Hostname: ch1.quorvix.net"
      "                               | Type: wireguard | Status: online\n"
      " - Region: eu              | Name: oslo                     | Hostname: no1.quorvix.net"
      "                               | Type: p2p      | Status: maintenance\n";
  // Options of other actions change nothing.
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"list"}, {"list", "-server", "xyz", "-wgfilename", "wg.conf"}}) {
    // Flags meant for connect are accepted and ignored by list.
    RunResult r = sandbox_.Run(args);
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(r.out, Banner() + table);
    EXPECT_EQ(r.err, "");
  }
}

// One GET of /settings, tunnelled through the proxy with CONNECT to port 443. The SNI matches the
// host. The request carries exactly these four headers, in this order, and no body.
TEST_F(ListTest, SendsOnlyTheCredentialsAndAccept) {
  ASSERT_EQ(sandbox_.Run({"list"}).exitCode, 0);
  auto requests = fake_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  const RecordedRequest& r = requests[0];
  EXPECT_EQ(r.method, "GET");
  EXPECT_EQ(r.target, "/settings");
  EXPECT_EQ(r.connectTarget, "api.quorvix.io:443");
  EXPECT_EQ(r.sni, "api.quorvix.io");
  EXPECT_EQ(r.headers, (HeaderList{{"Host", "api.quorvix.io"},
                                   {"Accept", "application/json"},
                                   {"Username", fake_.CurrentAccount().username},
                                   {"Password", fake_.CurrentAccount().password}}));
  EXPECT_EQ(r.body, "");
}

TEST_F(ListTest, ProxyComesFromHttpsProxyInEitherSpellingUpperCaseFirst) {
  // The sandbox's proxy is the fake provider itself. It is moved between variable spellings per
  // case.
  const std::string provider = sandbox_.options.env.at("HTTPS_PROXY");
  // Port 1 has no listener, so a run that picked this proxy would fail instead of reaching the
  // fake.
  const std::string nowhere = "http://127.0.0.1:1";  // nothing listens there
  const std::map<std::string, std::string> cases[] = {
      {{"https_proxy", provider}},
      {{"HTTPS_PROXY", provider}, {"https_proxy", nowhere}},
      {{"HTTPS_PROXY", provider}, {"ALL_PROXY", nowhere}, {"all_proxy", nowhere}},
  };
  // Each case starts from the saved environment with HTTPS_PROXY removed, so only the case's own
  // variables decide. The cases show that lower-case https_proxy alone works, that upper case wins
  // over lower case, and that ALL_PROXY in either spelling is ignored.
  const auto base = sandbox_.options.env;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c));
    sandbox_.options.env = base;
    sandbox_.options.env.erase("HTTPS_PROXY");
    sandbox_.options.env.insert(c.begin(), c.end());
    // Exit 0 alone would not show which proxy was used; the fake must also record exactly one new
    // request.
    const size_t before = fake_.Requests().size();
    RunResult r = sandbox_.Run({"list"});
    EXPECT_EQ(r.exitCode, 0) << r.err;
    EXPECT_EQ(fake_.Requests().size(), before + 1);
  }
}

TEST_F(ListTest, EmptyCatalogueAndNullBodyPrintTheHeadingAlone) {
  fake_.SetLocations({});
  RunResult r = sandbox_.Run({"list"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, Banner() + kHeading);

  // A JSON null body decodes like an empty catalogue.
  fake_.SetSettingsBody("null");
  r = sandbox_.Run({"list"});
  EXPECT_EQ(r.exitCode, 0) << r.err;
  EXPECT_EQ(r.out, Banner() + kHeading);
}

TEST_F(ListTest, ProviderFailuresEndInTheFatalChain) {
  struct Case {
    std::string name;
    Override override;
    std::optional<std::string> settingsBody;
    std::string log;  // the fatal line after kFailed; "...": only its start
  } cases[] = {
      {"unauthorized", {}, std::nullopt, "API request failed with status: 401 Unauthorized\n"},
      {"empty body", {}, "", "failed to parse settings JSON: unexpected end of JSON input\n"},
      {"garbage",
       {},
       "<html>",
       "failed to parse settings JSON: invalid character '<' looking for beginning of value\n"},
      {"wrong type",
       {},
       R"({"vpn":{"locations":[{"name":7}]}})",
       "failed to parse settings JSON: json: cannot unmarshal number into field "
       "SettingsResponse.vpn.locations.name of type string\n"},
      {"reset", {}, std::nullopt, R"(Get "https://api.quorvix.io/settings": ...)"},
  };
  // Cases 0 and 4 get their overrides here by index, so reordering the array would move them.
  cases[0].override.reply = Reply{401, "Unauthorized", R"({"error":"invalid credentials"})", {}};
  cases[4].override.delivery = Delivery::kReset;
  for (auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Cleared each round, so one case's override cannot leak into the next.
    fake_.ClearOverrides();
    // Only a case that changes the reply or the delivery installs an override.
    if (c.override.reply || c.override.delivery != Delivery::kNormal) fake_.AddOverride(c.override);
    fake_.SetSettingsBody(c.settingsBody);
    RunResult r = sandbox_.Run({"list"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, Banner());
    const std::string log = LogEntryText(r.err);
    // A trailing "..." marks a prefix match: after the URL, a reset's error text is not fixed.
    if (c.log.ends_with("...")) {
      EXPECT_TRUE(log.starts_with(kFailed + c.log.substr(0, c.log.size() - 3))) << log;
    } else {
      EXPECT_EQ(log, kFailed + c.log);
    }
  }
}

TEST_F(ListTest, CertificatesForAnotherHostOrFromAnUnknownAuthorityAreRefused) {
  struct Case {
    CertMode mode;
    std::string cause;
  } cases[] = {
      {CertMode::kWrongHost, "api.quorvix.io"},  // the cause names the host it expected
      {CertMode::kUnknownCa, "certificate"},
  };
  for (const auto& c : cases) {
    fake_.SetCertMode(c.mode);
    RunResult r = sandbox_.Run({"list"});
    EXPECT_EQ(r.exitCode, 1);
    EXPECT_EQ(r.out, Banner());
    const std::string log = LogEntryText(r.err);
    const std::string prefix = kFailed + R"(Get "https://api.quorvix.io/settings": )";
    EXPECT_TRUE(log.starts_with(prefix)) << log;
    // The search starts after the prefix because the prefix itself already contains the host name.
    EXPECT_NE(log.find(c.cause, prefix.size()), std::string::npos) << log;
  }
  // The TLS handshake fails first, so the fake never records a request.
  EXPECT_TRUE(fake_.Requests().empty());  // nothing of ours went over either connection
}

// Takes the whole 15-second limit.
TEST_F(ListTest, StalledBodyFailsAsAReadFailureAtTheLimit) {
  Override stall;
  stall.delivery = Delivery::kStall;
  fake_.AddOverride(stall);
  const auto start = std::chrono::steady_clock::now();
  RunResult r = sandbox_.Run({"list"});
  const auto took = std::chrono::steady_clock::now() - start;
  EXPECT_EQ(r.exitCode, 1);
  EXPECT_EQ(r.out, Banner());
  const std::string log = LogEntryText(r.err);
  EXPECT_TRUE(log.starts_with(kFailed + "failed to read response body: ")) << log;
  // 14900 ms leaves 100 ms of slack below the 15-second limit. The 20-second cap shows the limit
  // does end the wait.
  EXPECT_GE(took, std::chrono::milliseconds(14900));
  EXPECT_LT(took, std::chrono::seconds(20));
}

}  // namespace
