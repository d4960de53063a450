/*
 * Checks ParseStatusLine on good and malformed lines, then through SendRequest against a
 * FakeProvider reply whose status number is replaced; a malformed line must come back as a request
 * error carrying the same message.
 */
#include "status_line.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "api.h"
#include "fake_provider.h"
#include "http_client.h"
#include "text.h"

namespace {

// From the cases: 099 passes as 99 because any three digits count, while 2000, 20, a sign, a
// second blank before the code or a tab after it fail; trailing blanks and tabs leave the reason,
// and inner double blanks stay.
TEST(StatusLine, CodeIsExactlyThreeDigitsThenABlankOrTheEnd) {
  struct Case {
    std::string line;
    // Zero can mark a malformed line because no good case has code 0.
    long code;           // 0: malformed
    std::string reason;  // for a good line
  } cases[] = {
      {"HTTP/1.1 200 OK", 200, "OK"},
      {"HTTP/1.1 401 Unauthorized", 401, "Unauthorized"},
      {"HTTP/1.0 503 Service  Unavailable \t", 503, "Service  Unavailable"},
      {"HTTP/1.1 404", 404, ""},
      {"HTTP/1.1 404 ", 404, ""},
      {"HTTP/2 201 ", 201, ""},
      {"HTTP/1.1 099 Odd", 99, "Odd"},
      {"HTTP/1.1 200junk OK", 0, ""},
      {"HTTP/1.1 2000 OK", 0, ""},
      {"HTTP/1.1 20 OK", 0, ""},
      {"HTTP/1.1 20", 0, ""},
      {"HTTP/1.1 -20 OK", 0, ""},
      {"HTTP/1.1 +20 OK", 0, ""},
      {"HTTP/1.1  200 OK", 0, ""},
      {"HTTP/1.1 200\tOK", 0, ""},
      {"HTTP/1.1 2 00 OK", 0, ""},
      {"HTTP/1.1 OK", 0, ""},
      {"HTTP/1.1", 0, ""},
      {"HTTP/1.1 ", 0, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.line);
    Result<StatusLine> got = ParseStatusLine(c.line);
    if (c.code == 0) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Error(), "malformed HTTP status line " + Quote(c.line));
    } else {
      ASSERT_TRUE(got) << got.error().Error();
      EXPECT_EQ(got->code, c.code);
      EXPECT_EQ(got->reason, c.reason);
    }
  }
}

TEST(StatusLine, MalformedLineIsShownEscapedAndCutShort) {
  // The raw prefix up to the BEL byte is 22 bytes, so a cut at 80 bytes keeps 58 of the 200
  // letters; ESC and BEL come out as \x1b and \a, and the dots follow the closing quote.
  Result<StatusLine> got = ParseStatusLine("HTTP/1.1 2x \x1b]0;pwned\x07" + std::string(200, 'a'));
  ASSERT_FALSE(got);
  EXPECT_EQ(got.error().Error(), "malformed HTTP status line \"HTTP/1.1 2x \\x1b]0;pwned\\a" +
                                     std::string(80 - 22, 'a') + "\"...");
}

// Through the client: the transfer stops at the line and the request fails
// as a transport failure, whatever status the line seemed to carry.
TEST(StatusLine, ClientTurnsAMalformedLineIntoARequestError) {
  FakeProvider fake;
  ScopedProviderEnv pointed(fake);
  const std::string url = "https://" + std::string(apiHost) + "/quorvix/connections/self";
  struct Case {
    std::string code;   // as sent in place of the status number
    std::string error;  // after `Get "<url>": `; empty: any (the client's own refusal)
  } cases[] = {
      {"200junk", "malformed HTTP status line \"HTTP/1.1 200junk OK\""},
      {"200.5", "malformed HTTP status line \"HTTP/1.1 200.5 OK\""},
      {"2000", ""},
      {"20", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    Override o;
    // Status 200 with reason OK would be a success, so each failure here comes from the replaced
    // number alone.
    o.reply = Reply{.status = 200, .reason = "OK", .body = "{}", .code = c.code};
    fake.ClearOverrides();
    fake.AddOverride(o);
    auto answer = SendRequest({"GET", url, {}, "", 200, true});
    ASSERT_FALSE(answer);
    const std::string prefix = "Get \"" + url + "\": ";
    ASSERT_TRUE(answer.error().Error().starts_with(prefix)) << answer.error().Error();
    if (!c.error.empty()) {
      EXPECT_EQ(answer.error().Error(), prefix + c.error);
    }
  }
  // The operations return it unchanged.
  auto self = ApiGetConnectionSelfRaw();
  ASSERT_FALSE(self);
  EXPECT_TRUE(self.error().Error().starts_with("Get \"" + url + "\": ")) << self.error().Error();
}

}  // namespace
