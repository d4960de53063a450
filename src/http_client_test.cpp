#include "http_client.h"

#include <gtest/gtest.h>

#include "api.h"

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
  for (std::string value : {std::string("pw\r\nX-Evil: 1"), std::string("pw\n"), std::string("p\0w", 3), std::string("\x7f")}) {
    auto answer = SendRequest({"GET", "https://127.0.0.1:1/settings", {{"Password", value}}, "", 200, true});
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().Error(),
              R"(Get "https://127.0.0.1:1/settings": invalid header field value for "Password")");
  }
}

TEST(HttpClient, TransportFailureNamesMethodUrlAndCause) {
  // Nothing listens on port 1.
  auto answer = SendRequest({"GET", "https://127.0.0.1:1/settings", {{"Accept", "x"}}, "", 200, true});
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().Error().starts_with(R"(Get "https://127.0.0.1:1/settings": )"))
      << answer.error().Error();
  EXPECT_GT(answer.error().Error().size(), std::string(R"(Get "https://127.0.0.1:1/settings": )").size());
}

TEST(HttpClient, DisconnectWithoutUrlSendsNothing) {
  auto done = ApiWireGuardDisconnect("", "abc", "psk");
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().Error(), R"(Delete "/abc": unsupported protocol scheme "")");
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
