/*
 * Table tests of the two validators, each failing case printed through Quote so a control or
 * invalid byte shows readably.
 */
#include "url_parts.h"

#include <gtest/gtest.h>

#include "text.h"

TEST(UrlParts, APathSegmentCannotReachAnotherPath) {
  // Sub-delimiters, "..x" and non-ASCII letters pass; only the exact names "." and ".." are
  // refused, along with separators, "%", white space, controls and invalid bytes.
  const std::pair<std::string, bool> cases[] = {
      {"c0ffee-1234", true},
      {"AbC_9.x~!$&'()*+,;=:@", true},
      {"caf\xc3\xa9", true},
      {"..x", true},
      {"", false},
      {".", false},
      {"..", false},
      {"a/b", false},
      {"a?b", false},
      {"a#b", false},
      {"a%2fb", false},
      {"a\\b", false},
      {"a b", false},
      {"a\tb", false},
      {std::string("ab\0cd", 5), false},
      {"a\x7f", false},
      {"a\xc2\x85", false},      // NEL, a C1 control
      {"a\xc2\xa0", false},      // no-break space
      {"a\xe3\x80\x80", false},  // ideographic space
      {"a\xff", false},          // not UTF-8
  };
  for (const auto& [segment, safe] : cases) {
    EXPECT_EQ(IsSafePathSegment(segment), safe) << Quote(segment);
  }
}

TEST(UrlParts, AHostNameIsNothingButLabels) {
  // 63 is the longest allowed label; the 253 case is three such labels, three dots and 61 letters
  // (189 + 3 + 61), and one more letter goes past the limit.
  const std::string label63(63, 'a');
  const std::pair<std::string, bool> cases[] = {
      {"api.quorvix.io", true},
      {"nl-ams-001.servers.quorvix.io", true},
      {"localhost", true},
      {"1.2.3.4", true},  // digits are letters of a label too; the URL check decides the rest
      {label63 + ".io", true},
      {label63 + "a.io", false},
      {label63 + "." + label63 + "." + label63 + "." + std::string(61, 'a'), true},  // 253
      {label63 + "." + label63 + "." + label63 + "." + std::string(62, 'a'), false},
      {"", false},
      {"api.quorvix.io.", false},
      {".api.quorvix.io", false},
      {"api..quorvix.io", false},
      {"-api.quorvix.io", false},
      {"api-.quorvix.io", false},
      {"api.quorvix.io:443", false},
      {"api.quorvix.io@127.0.0.1:1", false},
      {"user@api.quorvix.io", false},
      {"evil.example/x?", false},
      {"api_host.io", false},
      {"[::1]", false},
      {"b\xc3\xbc"
       "cher.de",
       false},
      {"api.quorvix.io\n", false},
  };
  // The trailing line feed fails as a non-label byte in the last label.
  for (const auto& [host, valid] : cases) EXPECT_EQ(IsDnsHostName(host), valid) << Quote(host);
}
