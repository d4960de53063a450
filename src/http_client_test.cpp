#include "http_client.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <map>

#include "api.h"
#include "fake_provider.h"

namespace {

TEST(HttpClient, RefusesWhatItWillNotSendWithoutSending) {
  struct Case {
    std::string method;
    std::string url;
    std::string error;
  } cases[] = {
      {"DELETE", "/abc", R"(Delete "/abc": unsupported protocol scheme "")"},
      {"GET", "http://api.example/settings",
       R"(Get "http://api.example/settings": unsupported protocol scheme "http")"},
      {"POST", "HTTP://x/", R"(Post "HTTP://x/": unsupported protocol scheme "http")"},
      {"POST", "https:///quorvix/wg/connections",
       R"(Post "https:///quorvix/wg/connections": no Host in request URL)"},
      {"POST", "https:path", R"(Post "https:path": no Host in request URL)"},
      {"GET", "https://user@:8443/", R"(Get "https://user@:8443/": no Host in request URL)"},
      {"GET", "https://a b/", R"(parse "https://a b/": bad hostname)"},
      {"GET", "https://user:secret@host:99999/",
       R"(parse "https://user:xxxxx@host:99999/": port number was not a decimal number between 0 and 65535)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    auto answer = SendRequest({c.method, c.url, {}, "", 200, true});
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().Error(), c.error);
  }
}

TEST(HttpClient, RefusesHeaderValuesThatWouldSplitTheHeaderAndHidesThem) {
  for (std::string value : {std::string("pw\r\nX-Evil: 1"), std::string("pw\n"),
                            std::string("p\0w", 3), std::string("\x7f")}) {
    auto answer =
        SendRequest({"GET", "https://127.0.0.1:1/settings", {{"Password", value}}, "", 200, true});
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().Error(),
              R"(Get "https://127.0.0.1:1/settings": invalid header field value for "Password")");
  }
}

TEST(HttpClient, TransportFailureNamesMethodUrlAndCause) {
  // Nothing listens on port 1.
  auto answer =
      SendRequest({"GET", "https://127.0.0.1:1/settings", {{"Accept", "x"}}, "", 200, true});
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().Error().starts_with(R"(Get "https://127.0.0.1:1/settings": )"))
      << answer.error().Error();
  EXPECT_GT(answer.error().Error().size(),
            std::string(R"(Get "https://127.0.0.1:1/settings": )").size());
}

TEST(HttpClient, DisconnectWithoutUrlSendsNothing) {
  auto done = ApiWireGuardDisconnect("", "abc", "psk");
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().Error(), R"(Delete "/abc": unsupported protocol scheme "")");
}

// Sets the proxy variables for one test and restores them afterwards.
class ProxyEnv {
 public:
  static constexpr const char* kNames[] = {"HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy",
                                           "ALL_PROXY",   "all_proxy",   "NO_PROXY",   "no_proxy"};
  ProxyEnv() {
    for (const char* name : kNames) {
      if (const char* value = std::getenv(name)) saved_[name] = value;
    }
  }
  ~ProxyEnv() { Set(saved_); }
  void Set(const std::map<std::string, std::string>& values) {
    for (const char* name : kNames) unsetenv(name);
    for (const auto& [name, value] : values) setenv(name.c_str(), value.c_str(), 1);
  }

 private:
  std::map<std::string, std::string> saved_;
};

TEST(HttpClient, ProxyComesOnlyFromHttpsProxyAndNoProxyUpperCaseFirst) {
  FakeProvider proxy;
  const std::string viaProxy = proxy.ProxyUrl();
  const std::string nowhere = "http://127.0.0.1:1";  // nothing listens there
  // The target refuses connections too; what matters is whether the proxy
  // was asked for a tunnel to it.
  const std::string url = "https://127.0.0.1:1/settings";
  struct Case {
    std::map<std::string, std::string> env;
    bool proxied;
  } cases[] = {
      {{{"HTTPS_PROXY", viaProxy}}, true},
      {{{"https_proxy", viaProxy}}, true},
      {{{"HTTPS_PROXY", viaProxy}, {"https_proxy", nowhere}}, true},
      {{{"HTTPS_PROXY", ""}, {"https_proxy", viaProxy}}, true},
      {{{"HTTPS_PROXY", viaProxy}, {"ALL_PROXY", nowhere}, {"all_proxy", nowhere}}, true},
      {{{"ALL_PROXY", viaProxy}}, false},
      {{{"all_proxy", viaProxy}, {"HTTP_PROXY", viaProxy}, {"http_proxy", viaProxy}}, false},
      {{{"HTTPS_PROXY", viaProxy}, {"NO_PROXY", "127.0.0.1"}}, false},
      {{{"HTTPS_PROXY", viaProxy}, {"no_proxy", "127.0.0.1"}}, false},
      {{{"HTTPS_PROXY", viaProxy}, {"NO_PROXY", "*"}}, false},
      {{{"HTTPS_PROXY", viaProxy}, {"NO_PROXY", "example.com"}, {"no_proxy", "127.0.0.1"}}, true},
      {{{"HTTPS_PROXY", viaProxy}, {"NO_PROXY", ""}, {"no_proxy", "127.0.0.1"}}, false},
  };
  ProxyEnv env;
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::PrintToString(c.env));
    env.Set(c.env);
    const size_t before = proxy.Connects().size();
    auto answer = SendRequest({"GET", url, {}, "", 200, true});
    EXPECT_FALSE(answer);
    const auto connects = proxy.Connects();
    ASSERT_EQ(connects.size(), before + (c.proxied ? 1 : 0));
    if (c.proxied) {
      EXPECT_EQ(connects.back().target, "127.0.0.1:1");
    }
  }
}

TEST(HttpClient, StatusTextUsesTheSentPhraseElseTheStandardOne) {
  struct Case {
    long code;
    std::string reason;
    std::string text;
  } cases[] = {
      {401, "Unauthorized", "401 Unauthorized"},
      {401, "", "401 Unauthorized"},
      {200, "Fine", "200 Fine"},
      {302, "", "302 Found"},
      {503, "", "503 Service Unavailable"},
      {599, "", "599"},
  };
  for (const auto& c : cases) EXPECT_EQ(StatusText(c.code, c.reason), c.text);
}

TEST(HttpClient, TrustLocationsPreferTheHashedDirectoryAndListItOnlyWhenNothingIsNamed) {
  const std::string file = "/etc/ssl/certs/ca-certificates.crt", dir = "/etc/ssl/certs";
  struct Case {
    const char* certFile;
    const char* certDir;
    bool dirUsable;
    std::string wantFile;
    std::string wantDir;
    bool wantListed;
  } cases[] = {
      {nullptr, nullptr, true, "", dir, true},
      {nullptr, nullptr, false, file, "", true},
      {"", "", true, "", dir, true},
      {"/tmp/ca.pem", nullptr, true, "/tmp/ca.pem", dir, false},
      {"/tmp/ca.pem", nullptr, false, "/tmp/ca.pem", dir, false},
      {"/tmp/ca.pem", "", false, "/tmp/ca.pem", dir, false},
      {nullptr, "/tmp/certs", false, "", "/tmp/certs", false},
      {"/tmp/ca.pem", "/tmp/certs", true, "/tmp/ca.pem", "/tmp/certs", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.certFile ? c.certFile : "(unset)") + " " +
                 (c.certDir ? c.certDir : "(unset)"));
    bool listed = false;
    TrustLocations t = ChooseTrustLocations(c.certFile, c.certDir, file, dir, [&] {
      listed = true;
      return c.dirUsable;
    });
    EXPECT_EQ(t.file, c.wantFile);
    EXPECT_EQ(t.dir, c.wantDir);
    EXPECT_EQ(listed, c.wantListed);
  }
}

}  // namespace
