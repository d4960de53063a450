// The four operations against the fake provider, in this process.
#include "api.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>

#include "api_json.h"
#include "fake_provider.h"
#include "settings.h"

namespace {

// Points this process's requests at a fresh fake provider for one test.
class ApiTest : public testing::Test {
 protected:
  // Copies the fake's current account into a member, so the returned reference points at storage
  // that outlives the call expression.
  const Account& TestAccount() {
    account_ = fake_.CurrentAccount();
    return account_;
  }

  // Members are built in declaration order, so the fake exists before pointed_ takes it, and
  // pointed_ is destroyed first.
  FakeProvider fake_;
  ScopedProviderEnv pointed_{fake_};
  Account account_;
};

// Returns the first header whose name matches exactly, case included, or nullopt when none does;
// that is how the Expect check proves the header was never sent.
std::optional<std::string> Header(const RecordedRequest& r, std::string_view name) {
  for (const auto& [n, v] : r.headers) {
    if (n == name) return v;  // the exact spelling sent
  }
  return std::nullopt;
}

// A reason of nullopt means no phrase was given, which the status text test tells apart from an
// empty phrase.
Reply Answer(int status, std::string body = "", std::optional<std::string> reason = std::nullopt) {
  Reply r;
  r.status = status;
  r.body = std::move(body);
  r.reason = std::move(reason);
  return r;
}

// The provider's answers replaced, for requests of this method (any: "").
Override ReplaceWith(Reply r, std::string method = "") {
  Override o;
  o.method = std::move(method);
  o.reply = std::move(r);
  return o;
}

// Leaves the method empty, so the override applies to every request.
Override Delivered(Delivery delivery, std::optional<Reply> r = std::nullopt) {
  Override o;
  o.delivery = delivery;
  o.reply = std::move(r);
  return o;
}

// The names of the headers a request carried, in the order sent.
std::vector<std::string> HeaderNames(const RecordedRequest& r) {
  std::vector<std::string> names;
  for (const auto& h : r.headers) names.push_back(h.first);
  return names;
}

TEST_F(ApiTest, SettingsAreFetchedAndDecoded) {
  auto settings = ApiGetSettings(TestAccount().username, TestAccount().password);
  ASSERT_TRUE(settings) << settings.error().Error();
  EXPECT_EQ(settings->Realm, "quorvix");
  // The realm and the location count come from the fake provider's defaults.
  EXPECT_EQ(settings->VPN.Locations.size(), DefaultLocations().size());
}

TEST_F(ApiTest, ConnectionStatusCarriesNoCredentials) {
  auto body = ApiGetConnectionSelfRaw();
  ASSERT_TRUE(body) << body.error().Error();
  auto status = DecodeConnectionStatusResponse(*body);
  ASSERT_TRUE(status) << status.error().Error();
  EXPECT_FALSE(status->Site.has_value());
  auto requests = fake_.Requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/quorvix/connections/self");
  // Only Host and Accept are sent, in that order, so no credential header goes with the status
  // request.
  EXPECT_EQ(HeaderNames(requests[0]), (std::vector<std::string>{"Host", "Accept"}));
}

TEST_F(ApiTest, ConnectAndDisconnectThroughTheSpokeAndTheLocationsOwnHost) {
  const std::string key = "yAnz5TF+lXXJte14tji3zlMNq+hd2rYUIgJBgB3fBmk=";
  const std::string suffix(serverDomainSuffix);
  struct Case {
    std::string connectionUrl;
    std::string spoke;
    std::string server;
    std::string wantUrl;
  } cases[] = {
      {"", "us4-spoke", "us4", "https://api.quorvix.io/quorvix/spokes/us4-spoke/wg/connections"},
      {"https://nl-ams-001" + suffix + "/quorvix/wg/connections", "ignored", "",
       "https://nl-ams-001" + suffix + "/quorvix/wg/connections"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.wantUrl);
    auto connected =
        ApiWireGuardConnect(c.connectionUrl, c.spoke, c.server, key, TestAccount().username,
                            TestAccount().password, TestAccount().realm);
    ASSERT_TRUE(connected) << connected.error().Error();
    EXPECT_EQ(connected->url, c.wantUrl);
    EXPECT_FALSE(connected->response.ConnectionId.empty());
    EXPECT_FALSE(connected->response.Peer.PresharedKey.empty());

    RecordedRequest post = fake_.Requests().back();
    EXPECT_EQ(post.method, "POST");
    // The body has the compact form that EncodeRequestBody produces, with Server first.
    EXPECT_EQ(post.body, R"({"Server":")" + c.server + R"(","ClientKey":")" + key + R"("})");
    EXPECT_EQ(Header(post, "Content-Type"), "application/json");
    EXPECT_EQ(Header(post, "X-Qv-Realm"), "quorvix");
    EXPECT_EQ(Header(post, "Expect"), std::nullopt);

    // Disconnect reuses the URL that connect returned, so it goes to the same host that created
    // the connection.
    auto done = ApiWireGuardDisconnect(connected->url, connected->response.ConnectionId,
                                       connected->response.Peer.PresharedKey);
    ASSERT_TRUE(done) << done.error().Error();
    EXPECT_TRUE(*done);
    RecordedRequest del = fake_.Requests().back();
    EXPECT_EQ(del.method, "DELETE");
    // The preshared key travels in the Wireguard-Psk header, last in the order sent.
    EXPECT_EQ(HeaderNames(del),
              (std::vector<std::string>{"Host", "Content-Type", "Accept", "Wireguard-Psk"}));
  }
  // After both rounds the fake holds no connections, so each disconnect removed the connection its
  // connect made.
  EXPECT_TRUE(fake_.Connections().empty());
}

TEST_F(ApiTest, OnlyTheExpectedStatusSucceeds) {
  // Both calls get 200, which neither accepts, so each one checks for a single exact status; for
  // connect that status is 201, as the next test shows.
  fake_.AddOverride(ReplaceWith(Answer(200, R"({"ConnectionId":"c"})"), "POST"));
  fake_.AddOverride(ReplaceWith(Answer(200, "{}"), "DELETE"));
  auto connected = ApiWireGuardConnect("", "us4-spoke", "us4", "k", "u", "p", "r");
  ASSERT_FALSE(connected);
  EXPECT_EQ(connected.error().Error(), "API request failed with status: 200 OK");
  auto done =
      ApiWireGuardDisconnect("https://api.quorvix.io/quorvix/spokes/s/wg/connections", "c", "psk");
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().Error(), "API request failed with status: 200 OK");
}

TEST_F(ApiTest, ConnectDecodeFailureIsTheDecodersOwnText) {
  fake_.AddOverride(ReplaceWith(Answer(201, "oops"), "POST"));
  auto connected = ApiWireGuardConnect("", "us4-spoke", "us4", "k", "u", "p", "r");
  ASSERT_FALSE(connected);
  // With the expected status, a body that fails to decode yields the decoder's error with no
  // prefix added.
  EXPECT_EQ(connected.error().Error(), "invalid character 'o' looking for beginning of value");
}

TEST_F(ApiTest, StatusTextIsTheSentPhraseOrTheStandardOne) {
  struct Case {
    Reply reply;
    std::string text;
  } cases[] = {
      {Answer(401, "{}"), "401 Unauthorized"},
      {Answer(401, "{}", ""), "401 Unauthorized"},
      {Answer(403, "{}", "Not Today"), "403 Not Today"},
      {Answer(599, "", ""), "599"},
  };
  for (const auto& c : cases) {
    // Overrides are cleared each round so that only the current reply is in effect.
    fake_.ClearOverrides();
    fake_.AddOverride(ReplaceWith(c.reply));
    auto body = ApiGetSettingsRaw("u", "p");
    ASSERT_FALSE(body);
    EXPECT_EQ(body.error().Error(), "API request failed with status: " + c.text);
  }
}

TEST_F(ApiTest, RedirectsAreNotFollowed) {
  Reply redirect = Answer(302);
  redirect.headers = {{"Location", "https://api.quorvix.io/elsewhere"}};
  fake_.AddOverride(ReplaceWith(redirect));
  auto body = ApiGetSettingsRaw(TestAccount().username, TestAccount().password);
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error().Error(), "API request failed with status: 302 Found");
  // A single recorded request shows that the Location target was never visited.
  EXPECT_EQ(fake_.Requests().size(), 1u);
}

TEST_F(ApiTest, UnexpectedStatusIsNotHeldUpByItsBody) {
  // The stalled delivery holds back the body, so the call must fail on the status line alone, well
  // inside five seconds.
  fake_.AddOverride(Delivered(Delivery::kStall, Answer(500, std::string(1000, 'x'))));
  auto start = std::chrono::steady_clock::now();
  auto body = ApiGetSettingsRaw("u", "p");
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error().Error(), "API request failed with status: 500 Internal Server Error");
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
}

TEST_F(ApiTest, RequestsToOneHostShareOneConnection) {
  ASSERT_TRUE(ApiGetSettings(TestAccount().username, TestAccount().password));
  ASSERT_TRUE(ApiGetConnectionSelfRaw());
  auto requests = fake_.Requests();
  ASSERT_EQ(requests.size(), 2u);
  // Both requests went over the same TLS connection after a single handshake.
  EXPECT_EQ(requests[0].tlsConnection, requests[1].tlsConnection);
  EXPECT_EQ(fake_.TlsHandshakes(), 1);
}

TEST_F(ApiTest, ResetBeforeTheAnswerIsATransportFailure) {
  fake_.AddOverride(Delivered(Delivery::kReset));
  auto body = ApiGetSettingsRaw("u", "p");
  ASSERT_FALSE(body);
  // The transport error names the method and URL in the form Get "<url>": followed by a cause,
  // which must not be empty.
  const std::string prefix = R"(Get "https://api.quorvix.io/settings": )";
  EXPECT_TRUE(body.error().Error().starts_with(prefix)) << body.error().Error();
  EXPECT_GT(body.error().Error().size(), prefix.size());
}

TEST_F(ApiTest, BodyBeyondTheSizeLimitIsAReadFailure) {
  Override huge;
  // 65 << 20 is 68,157,440 bytes, one MiB above the 64 MiB cap, so the read fails. The 8 MiB body
  // below stays under the cap and decodes.
  huge.padBodyTo = size_t{65} << 20;
  fake_.AddOverride(huge);
  auto body = ApiGetSettingsRaw(TestAccount().username, TestAccount().password);
  ASSERT_FALSE(body);
  EXPECT_EQ(body.error().Error(), "failed to read response body: response body larger than 64 MiB");

  // A large body within the limit is read whole.
  fake_.ClearOverrides();
  Override large;
  large.padBodyTo = size_t{8} << 20;
  fake_.AddOverride(large);
  auto settings = ApiGetSettings(TestAccount().username, TestAccount().password);
  ASSERT_TRUE(settings) << settings.error().Error();
  EXPECT_EQ(settings->Realm, "quorvix");
}

}  // namespace
