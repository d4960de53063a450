#include "text.h"

#include <gtest/gtest.h>

TEST(Quote, EscapesWhatWouldBeInvisibleOrAmbiguous) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"", R"("")"},
      {"plain text", R"("plain text")"},
      {"a\"b\\c", R"("a\"b\\c")"},
      {"tab\there\nnl\r", R"("tab\there\nnl\r")"},
      {std::string("nul\0x", 5), R"("nul\x00x")"},
      {"\x7f", R"("\x7f")"},
      {"caf\xc3\xa9", "\"caf\xc3\xa9\""},  // printable non-ASCII stays
      {"no\xc2\xa0"
       "break",
       R"("no\u00a0break")"},  // no-break space is escaped
      {"\xe2\x80\xa8", R"("\u2028")"},
      {"bad\xff", R"("bad\xff")"},  // invalid UTF-8 byte
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},
  };
  for (const auto& c : cases) EXPECT_EQ(Quote(c.in), c.out) << c.out;
}

// What the provider sends reaches the terminal only this way: no escape
// sequence, no bell, no carriage return to overwrite a line, and no line
// break unless the caller keeps them.
TEST(EscapeControls, NoControlCharacterSurvives) {
  struct Case {
    std::string in, out, keepingLineFeeds;
  } cases[] = {
      {"plain \"text\" \\ ok", "plain \"text\" \\ ok", "plain \"text\" \\ ok"},
      {"\x1b]0;pwned\x07\x1b[2J", R"(\x1b]0;pwned\a\x1b[2J)", R"(\x1b]0;pwned\a\x1b[2J)"},
      {"1.2.3.4\nConnected State: true", R"(1.2.3.4\nConnected State: true)",
       "1.2.3.4\nConnected State: true"},
      {"a\r\nb", R"(a\r\nb)", "a\\r\nb"},
      {std::string("nul\0x\x7f", 6), R"(nul\x00x\x7f)", R"(nul\x00x\x7f)"},
      {"c1 \xc2\x9b"
       "31m",
       R"(c1 \u009b31m)", R"(c1 \u009b31m)"},  // U+009B, the 8-bit CSI
      {"raw \x9b"
       "31m",
       R"(raw \x9b31m)", R"(raw \x9b31m)"},  // the same byte alone
      {"caf\xc3\xa9 \xe2\x80\xa8", "caf\xc3\xa9 \xe2\x80\xa8", "caf\xc3\xa9 \xe2\x80\xa8"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EscapeControls(c.in), c.out) << Quote(c.in);
    EXPECT_EQ(EscapeControls(c.in, true), c.keepingLineFeeds) << Quote(c.in);
  }
}

TEST(PadRight, CountsCodePointsNotBytes) {
  EXPECT_EQ(PadRight("Zürich", 8), "Zürich  ");
  EXPECT_EQ(PadRight("Berlin", 8), "Berlin  ");
  EXPECT_EQ(PadRight("toolongvalue", 4), "toolongvalue");
  EXPECT_EQ(PadRight("", 3), "   ");
}

TEST(CaseFolding, OnlyAsciiLettersFold) {
  EXPECT_EQ(AsciiLower("Wireguard-PSK Ü 09@[`{"), "wireguard-psk Ü 09@[`{");
  EXPECT_EQ(AsciiUpper("wireguard-config.Post_up ü 09@[`{"), "WIREGUARD-CONFIG.POST_UP ü 09@[`{");
  const struct {
    std::string a, b;
    bool equal;
  } cases[] = {
      {"Content-Type", "content-type", true},
      {"NAT_FW", "nat_fw", true},
      {"", "", true},
      {"@", "`", false},  // 0x40 and 0x60 differ by the case bit but are not letters
      {"[", "{", false},
      {"\xc3\x9c", "\xc3\xbc", false},  // Ü and ü: not ASCII
      {"abc", "abcd", false},
  };
  for (const auto& c : cases) EXPECT_EQ(EqualsIgnoreCase(c.a, c.b), c.equal) << c.a << " ~ " << c.b;
}

TEST(BoolWords, SixSpellingsOfEachAndNothingElse) {
  for (const char* word : {"1", "t", "T", "TRUE", "true", "True"}) {
    bool v = false;
    EXPECT_TRUE(ParseBoolWord(word, v) && v) << word;
  }
  for (const char* word : {"0", "f", "F", "FALSE", "false", "False"}) {
    bool v = true;
    EXPECT_TRUE(ParseBoolWord(word, v) && !v) << word;
  }
  for (const char* word : {"", "yes", "no", "on", "off", "tRUE", "2", " true", "true "}) {
    bool v = false;
    EXPECT_FALSE(ParseBoolWord(word, v)) << word;
  }
}
