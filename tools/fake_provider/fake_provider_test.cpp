// The fake provider seen through libcurl, as the program will see it: via
// the proxy, trusting only the test CA.
#include "fake_provider.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <optional>

#include "keys.h"

namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// The API host's URLs are written with https, so libcurl opens each through a CONNECT tunnel to
// port 443 on the proxy.
const std::string kApi = "https://api.quorvix.io";
const std::string kSpokeUrl = kApi + "/quorvix/spokes/us4-spoke/wg/connections";
const std::string kOwnUrl = "https://nl-ams-001.servers.quorvix.io/quorvix/wg/connections";

// The outcome of one transfer. status stays 0 when no response arrived, which the reset case
// relies on.
struct Fetched {
  CURLcode code = CURLE_OK;
  long status = 0;
  std::string statusLine;  // the last one, without CRLF
  std::string body;
};

// libcurl write callback. libcurl always passes an item size of 1, so the third argument is the
// byte count. Returning it tells libcurl that every byte was taken; any other value aborts the
// transfer.
size_t AppendBody(char* data, size_t, size_t size, void* body) {
  static_cast<std::string*>(body)->append(data, size);
  return size;
}

// Header callback, called once per header line. Only status lines are kept, and each one replaces
// the one before, so the final response's line remains.
size_t KeepStatusLine(char* data, size_t, size_t size, void* statusLine) {
  std::string_view line(data, size);
  if (line.starts_with("HTTP/")) {
    *static_cast<std::string*>(statusLine) = line.substr(0, line.find("\r\n"));
  }
  return size;
}

// One curl handle, so that consecutive requests may share a connection.
class Client {
 public:
  // CONNECT headers are suppressed so that the proxy's own reply to CONNECT never reaches
  // KeepStatusLine. NOSIGNAL keeps timeouts from using signals, which matters because one test
  // fetches from a second thread.
  explicit Client(const FakeProvider& provider) : curl_(curl_easy_init()) {
    curl_easy_setopt(curl_, CURLOPT_PROXY, provider.ProxyUrl().c_str());
    curl_easy_setopt(curl_, CURLOPT_CAINFO, provider.CaFile().c_str());
    curl_easy_setopt(curl_, CURLOPT_SUPPRESS_CONNECT_HEADERS, 1L);
    curl_easy_setopt(curl_, CURLOPT_TIMEOUT_MS, 10000L);
    curl_easy_setopt(curl_, CURLOPT_NOSIGNAL, 1L);
  }
  ~Client() { curl_easy_cleanup(curl_); }

  // Replaces the 10-second limit for every later fetch on this handle.
  void SetTimeout(std::chrono::milliseconds limit) {
    curl_easy_setopt(curl_, CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count()));
  }

  // Each call sets the URL, method, headers and callbacks again, so options from an earlier fetch
  // do not carry over. The POST body is read from the caller's string, which must live until
  // perform returns.
  Fetched Fetch(const std::string& method, const std::string& url,
                const std::vector<std::string>& headers = {}, const std::string& body = "") {
    Fetched f;
    curl_slist* list = nullptr;
    for (const std::string& h : headers) list = curl_slist_append(list, h.c_str());
    curl_easy_setopt(curl_, CURLOPT_URL, url.c_str());
    if (method == "POST") {
      curl_easy_setopt(curl_, CURLOPT_POSTFIELDS, body.c_str());
    } else {
      // Switches the handle back to GET after an earlier POST.
      curl_easy_setopt(curl_, CURLOPT_HTTPGET, 1L);
    }
    // Needed for DELETE. For GET and POST it names the method libcurl would use anyway.
    curl_easy_setopt(curl_, CURLOPT_CUSTOMREQUEST, method.c_str());
    curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, list);
    curl_easy_setopt(curl_, CURLOPT_WRITEFUNCTION, AppendBody);
    curl_easy_setopt(curl_, CURLOPT_WRITEDATA, &f.body);
    curl_easy_setopt(curl_, CURLOPT_HEADERFUNCTION, KeepStatusLine);
    curl_easy_setopt(curl_, CURLOPT_HEADERDATA, &f.statusLine);
    f.code = curl_easy_perform(curl_);
    // Read even when the transfer failed: a stalled body still reports its 200, and a reset leaves
    // 0.
    curl_easy_getinfo(curl_, CURLINFO_RESPONSE_CODE, &f.status);
    // Cleared first so that the handle does not keep pointing at the list freed on the next line.
    curl_easy_setopt(curl_, CURLOPT_HTTPHEADER, nullptr);
    curl_slist_free_all(list);
    return f;
  }

  // The status the proxy gave to the last CONNECT, such as 403 for a refused tunnel.
  long ConnectCode() {
    long code = 0;
    curl_easy_getinfo(curl_, CURLINFO_HTTP_CONNECTCODE, &code);
    return code;
  }

 private:
  CURL* curl_;
};

// Headers for GET /settings: only the user name and the password.
std::vector<std::string> Credentials(const Account& a) {
  return {"Username: " + a.username, "Password: " + a.password};
}

// Headers a connection request needs: the credentials, the realm and a JSON content type.
std::vector<std::string> ConnectHeaders(const Account& a) {
  return {"Username: " + a.username, "Password: " + a.password, "X-QV-Realm: " + a.realm,
          "Content-Type: application/json"};
}

std::string ConnectBody(const std::string& server, const std::string& key) {
  return json{{"Server", server}, {"ClientKey", key}}.dump();
}

// Header names match in any letter case. A missing or wrong credential gives 401 with its standard
// phrase.
TEST(FakeProvider, SettingsNeedTheAccountsCredentials) {
  FakeProvider provider;
  Account a = provider.CurrentAccount();
  struct Case {
    std::vector<std::string> headers;
    std::string statusLine;
  } cases[] = {
      {Credentials(a), "HTTP/1.1 200 OK"},
      {{"USERNAME: " + a.username, "password: " + a.password}, "HTTP/1.1 200 OK"},
      {{"Username: " + a.username, "Password: wrong"}, "HTTP/1.1 401 Unauthorized"},
      {{"Username: " + a.username}, "HTTP/1.1 401 Unauthorized"},
      {{}, "HTTP/1.1 401 Unauthorized"},
  };
  Client client(provider);
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.headers));
    Fetched f = client.Fetch("GET", kApi + "/settings", c.headers);
    ASSERT_EQ(f.code, CURLE_OK) << curl_easy_strerror(f.code);
    EXPECT_EQ(f.statusLine, c.statusLine);
    // Only a successful answer has a body to check. The account's third location is expected to be
    // the one behind us4-spoke.
    if (f.status == 200) {
      json settings = json::parse(f.body);
      EXPECT_EQ(settings["realm"], a.realm);
      EXPECT_EQ(settings["vpn"]["locations"].size(), a.locations.size());
      EXPECT_EQ(settings["vpn"]["locations"][2]["spoke_id"], "us4-spoke");
    }
  }
}

// One-use overrides change the status line, and then the provider's own answers return. All four
// requests share one tunnel and one handshake.
TEST(FakeProvider, OverridesSetTheStatusLineAndRequestsAreRecorded) {
  FakeProvider provider;
  provider.AddOverride({.method = "GET",
                        .path = "/settings",
                        .once = true,
                        .reply = Reply{.status = 503, .reason = "Down for maintenance"}});
  // With no method set, this override matches any method on paths that begin with this prefix.
  provider.AddOverride({.path = "/quorvix/connections/",
                        .pathPrefix = true,
                        .once = true,
                        .reply = Reply{.status = 401, .reason = ""}});
  Client client(provider);
  auto headers = Credentials(provider.CurrentAccount());

  EXPECT_EQ(client.Fetch("GET", kApi + "/settings", headers).statusLine,
            "HTTP/1.1 503 Down for maintenance");
  // An empty reason still leaves the space after the code. The status path needs no credentials,
  // so this request sends none.
  EXPECT_EQ(client.Fetch("GET", kApi + "/quorvix/connections/self").statusLine, "HTTP/1.1 401 ");
  // Both were single-use.
  EXPECT_EQ(client.Fetch("GET", kApi + "/settings", headers).statusLine, "HTTP/1.1 200 OK");
  EXPECT_EQ(client.Fetch("GET", kApi + "/quorvix/connections/self").statusLine, "HTTP/1.1 200 OK");

  std::vector<RecordedRequest> seen = provider.Requests();
  ASSERT_EQ(seen.size(), 4u);
  const RecordedRequest& first = seen[0];
  EXPECT_EQ(first.connectTarget, "api.quorvix.io:443");
  EXPECT_EQ(first.sni, "api.quorvix.io");
  EXPECT_EQ(first.method, "GET");
  EXPECT_EQ(first.target, "/settings");
  EXPECT_EQ(first.Header("host"), "api.quorvix.io");
  // Headers keep the order and spelling in which they arrived.
  auto user = std::ranges::find(first.headers, std::pair<std::string, std::string>{
                                                   "Username", provider.CurrentAccount().username});
  auto pass = std::ranges::find(first.headers, std::pair<std::string, std::string>{
                                                   "Password", provider.CurrentAccount().password});
  ASSERT_NE(user, first.headers.end());
  // Password must come directly after Username, which shows that recorded headers keep the order
  // in which they were sent.
  EXPECT_EQ(pass, user + 1);
  // All four went through one tunnel.
  for (const RecordedRequest& r : seen) EXPECT_EQ(r.tlsConnection, 1);
  // The single handle reused its connection, so there is one handshake and one CONNECT.
  EXPECT_EQ(provider.TlsHandshakes(), 1);
  EXPECT_EQ(provider.Connects().size(), 1u);
}

// The first registration gets the pool's first address, 10.64.0.2. A deletion must then match the
// stored URL, the id and the preshared key.
TEST(FakeProvider, RegistersAndDeletesConnectionsLikeTheProvider) {
  FakeProvider provider;
  Account a = provider.CurrentAccount();
  Client client(provider);
  std::string key = GenerateKeyPair().publicKey;

  Fetched made = client.Fetch("POST", kSpokeUrl, ConnectHeaders(a), ConnectBody("us4", key));
  ASSERT_EQ(made.statusLine, "HTTP/1.1 201 Created");
  json answer = json::parse(made.body);
  EXPECT_EQ(answer["Interface"]["Address"], "10.64.0.2");
  EXPECT_EQ(answer["Interface"]["DNS"], json::array({"10.64.0.1"}));
  EXPECT_EQ(answer["Peer"]["Endpoint"], "198.51.100.7:51820");
  EXPECT_EQ(answer["Peer"]["NAT_FW"], false);
  EXPECT_TRUE(IsWireGuardKey(answer["Peer"]["PublicKey"].get<std::string>()));

  std::vector<RegisteredConnection> registered = provider.Connections();
  ASSERT_EQ(registered.size(), 1u);
  const RegisteredConnection& c = registered[0];
  EXPECT_EQ(c.id, answer["ConnectionId"].get<std::string>());
  EXPECT_EQ(c.presharedKey, answer["Peer"]["PresharedKey"].get<std::string>());
  EXPECT_TRUE(IsWireGuardKey(c.presharedKey));
  EXPECT_EQ(c.clientKey, key);
  EXPECT_EQ(c.url, kSpokeUrl);
  EXPECT_EQ(c.location, "New York");

  // Deleted only with its own preshared key, and only once.
  std::string url = kSpokeUrl + "/" + c.id;
  // A well-formed key that is not this connection's key gives 403.
  EXPECT_EQ(client.Fetch("DELETE", url, {"Wireguard-Psk: " + GenerateKeyPair().publicKey}).status,
            403);
  // The same id under a location's own host: the stored URL differs, so no connection is found.
  EXPECT_EQ(
      client.Fetch("DELETE", kOwnUrl + "/" + c.id, {"Wireguard-Psk: " + c.presharedKey}).status,
      404);
  // The header name matches in any letter case.
  EXPECT_EQ(client.Fetch("DELETE", url, {"wireguard-psk: " + c.presharedKey}).statusLine,
            "HTTP/1.1 204 No Content");
  EXPECT_TRUE(provider.Connections().empty());
  // The connection is already deleted, so the lookup fails before the key is checked.
  EXPECT_EQ(client.Fetch("DELETE", url, {"Wireguard-Psk: " + c.presharedKey}).status, 404);
}

// Each case changes one thing in a valid request. Checks run in order: credentials, then realm,
// location and body.
TEST(FakeProvider, RefusesConnectRequestsAProviderWouldRefuse) {
  FakeProvider provider;
  Account a = provider.CurrentAccount();
  std::string key = GenerateKeyPair().publicKey;
  auto headers = ConnectHeaders(a);
  // Returns a copy of the valid headers without any line that starts with name.
  auto without = [&](std::string_view name) {
    auto h = headers;
    std::erase_if(h, [&](const std::string& line) { return line.starts_with(name); });
    return h;
  };
  struct Case {
    std::string what, url;
    std::vector<std::string> headers;
    std::string body;
    long status;
  } cases[] = {
      {"own host, empty Server", kOwnUrl, headers, ConnectBody("", key), 201},
      {"realm header in any case",
       kSpokeUrl,
       {"Username: " + a.username, "Password: " + a.password, "x-qv-realm: " + a.realm},
       ConnectBody("us4", key),
       201},
      {"wrong password", kSpokeUrl, without("Password"), ConnectBody("us4", key), 401},
      {"no realm", kSpokeUrl, without("X-QV-Realm"), ConnectBody("us4", key), 403},
      {"unknown spoke", kApi + "/quorvix/spokes/nope/wg/connections", headers,
       ConnectBody("us4", key), 404},
      {"unknown own host", "https://xx-yyy-999.servers.quorvix.io/quorvix/wg/connections", headers,
       ConnectBody("", key), 404},
      {"Server of another spoke", kSpokeUrl, headers, ConnectBody("sg1", key), 400},
      {"key of 31 bytes", kSpokeUrl, headers,
       ConnectBody("us4", Base64Encode(std::string(31, 'k'))), 400},
      {"not JSON", kSpokeUrl, headers, "Server=us4", 400},
      {"GET instead of POST", kSpokeUrl, headers, "", 405},
  };
  Client client(provider);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // An empty body selects GET, which is how the 405 case is sent.
    EXPECT_EQ(client.Fetch(c.body.empty() ? "GET" : "POST", c.url, c.headers, c.body).status,
              c.status);
  }
  // Only the two cases answered with 201 registered a connection.
  EXPECT_EQ(provider.Connections().size(), 2u);
}

// With either bad certificate, libcurl's verification fails before any HTTP request reaches the
// provider.
TEST(FakeProvider, BadCertificatesFailVerification) {
  for (CertMode mode : {CertMode::kWrongHost, CertMode::kUnknownCa}) {
    FakeProvider provider({.certMode = mode});
    Client client(provider);
    Fetched f = client.Fetch("GET", kApi + "/settings", Credentials(provider.CurrentAccount()));
    EXPECT_EQ(f.code, CURLE_PEER_FAILED_VERIFICATION) << curl_easy_strerror(f.code);
    EXPECT_TRUE(provider.Requests().empty());
  }
}

// A foreign host, a wrong port and the bare server domain are each refused at CONNECT with 403, so
// nothing is tunnelled or recorded.
TEST(FakeProvider, TunnelsOnlyToTheProvidersHosts) {
  FakeProvider provider;
  Client client(provider);
  for (std::string url : {"https://example.com/settings", "https://api.quorvix.io:8443/settings",
                          "https://servers.quorvix.io/quorvix/wg/connections"}) {
    SCOPED_TRACE(url);
    EXPECT_NE(client.Fetch("GET", url).code, CURLE_OK);
    EXPECT_EQ(client.ConnectCode(), 403);
  }
  EXPECT_TRUE(provider.Requests().empty());
  for (const ConnectRecord& r : provider.Connects()) EXPECT_FALSE(r.tunnelled) << r.target;
}

TEST(FakeProvider, DeliveryFaults) {
  FakeProvider provider;
  Client client(provider);
  // Short enough for the stalled case to time out quickly, and long enough for the 300 ms delay.
  client.SetTimeout(1500ms);
  auto headers = Credentials(provider.CurrentAccount());

  // A delay holds the answer back.
  provider.AddOverride({.path = "/settings", .once = true, .delay = 300ms});
  auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(client.Fetch("GET", kApi + "/settings", headers).status, 200);
  EXPECT_GE(std::chrono::steady_clock::now() - start, 300ms);

  // Padding makes a huge body that is still the same JSON.
  provider.AddOverride({.path = "/settings", .once = true, .padBodyTo = 8 << 20});
  Fetched huge = client.Fetch("GET", kApi + "/settings", headers);
  EXPECT_EQ(huge.body.size(), 8u << 20);
  EXPECT_EQ(json::parse(huge.body)["realm"], provider.CurrentAccount().realm);

  // A stalled body: the status line arrives, the rest never does.
  provider.AddOverride({.path = "/settings", .once = true, .delivery = Delivery::kStall});
  Fetched stalled = client.Fetch("GET", kApi + "/settings", headers);
  // Part of the body arrived before the timeout, so the status is known and the body is not empty.
  EXPECT_EQ(stalled.code, CURLE_OPERATION_TIMEDOUT);
  EXPECT_EQ(stalled.status, 200);
  EXPECT_FALSE(stalled.body.empty());

  // A reset: no answer at all.
  provider.AddOverride({.path = "/settings", .once = true, .delivery = Delivery::kReset});
  Fetched reset = client.Fetch("GET", kApi + "/settings", headers);
  EXPECT_NE(reset.code, CURLE_OK);
  EXPECT_EQ(reset.status, 0);
}

// Destroying the provider must return within a second while one idle keep-alive connection and one
// stalled response are still open.
TEST(FakeProvider, StopsPromptlyWhileClientsHoldConnections) {
  // Held in an optional so that the test can destroy it at a chosen point and time the destructor.
  std::optional<FakeProvider> provider(std::in_place);
  Client idle(*provider);
  Client stalled(*provider);
  ASSERT_EQ(idle.Fetch("GET", kApi + "/quorvix/connections/self").status, 200);  // kept alive
  // With no filters set, this override stalls every later request.
  provider->AddOverride({.delivery = Delivery::kStall});
  std::thread waiting([&] { stalled.Fetch("GET", kApi + "/quorvix/connections/self"); });
  while (provider->Requests().size() < 2) std::this_thread::sleep_for(10ms);

  auto start = std::chrono::steady_clock::now();
  provider.reset();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1s);
  // Returns once the stalled fetch ends, either through the closed connection or through its own
  // timeout.
  waiting.join();
}

}  // namespace
