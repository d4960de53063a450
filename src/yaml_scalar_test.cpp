#include "yaml_scalar.h"

#include <gtest/gtest.h>

namespace {

TEST(YamlScalar, FlowScalarsFoldAndUnescape) {
  struct Case {
    char style;  // ' " or p(lain)
    std::string raw;
    std::string content;
  } cases[] = {
      // Runs of escaped quotes: each pair is one quote.
      {'\'', "a''''b", "a''b"},
      {'\'', "''''''", "'''"},
      {'\'', "     ''''#a ", "     ''#a "},
      {'\'', "a\\n\"", "a\\n\""},
      // Folding: blanks around a break go, one break is a blank, each line
      // of only blanks after it a line feed; blanks at either end stay.
      {'\'', " a \t\n   b ", " a b "},
      {'\'', "a\n  \t\n\n  b", "a\n\nb"},
      {'\'', "  \n  a", " a"},
      {'\'', "a\r\n  b\rc", "a b c"},
      {'"', "folded \nto a space,\t\n \nto a line feed, or \t\\\n \\ \tnon-content",
       "folded to a space,\nto a line feed, or \t \tnon-content"},
      // Escaped blanks are content; written ones next to them fold away.
      {'"', "\\ \t\n  \\\"\t\n  \n    ", "  \"\n"},
      {'"', "\\\\\t\t\n  \n  ", "\\\n"},
      {'"', "a\\\n\n  b", "a\nb"},
      {'"', "\\0\\a\\b\\t\\\t\\n\\v\\f\\r\\e\\ \\\"\\/\\\\",
       std::string("\0\a\b\t\t\n\v\f\r\x1b \"/\\", 14)},
      {'"', "\\N\\_\\L\\P\\x41\\u00e9\\U0001F600",
       "\xc2\x85\xc2\xa0\xe2\x80\xa8\xe2\x80\xa9"
       "A\xc3\xa9\xf0\x9f\x98\x80"},
      {'p', "a b\n  c\n\n  d \t", "a b c\nd \t"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(1, c.style) + c.raw);
    std::string got;
    if (c.style == '\'') {
      got = DecodeSingleQuoted(c.raw);
    } else if (c.style == '"') {
      Result<std::string> decoded = DecodeDoubleQuoted(c.raw);
      ASSERT_TRUE(decoded) << decoded.error().Error();
      got = *decoded;
    } else {
      got = DecodePlainScalar(c.raw);
    }
    EXPECT_EQ(got, c.content);
  }
  for (std::string bad : {"\\q", "\\x4", "\\uD800", "\\U00110000", "\\"}) {
    EXPECT_FALSE(DecodeDoubleQuoted(bad)) << bad;
  }
}

TEST(YamlScalar, BlockHeaders) {
  struct Case {
    std::string text;
    bool ok;
    bool folded;
    int indentation;
    char chomping;
  } cases[] = {
      {"|", true, false, 0, 0},         {">", true, true, 0, 0},       {"|2-", true, false, 2, '-'},
      {"|-2 # |", true, false, 2, '-'}, {">+9\n", true, true, 9, '+'}, {"|0", false, false, 0, 0},
      {"|22", false, false, 0, 0},      {"|--", false, false, 0, 0},   {"|x", false, false, 0, 0},
      {"-", false, false, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.text);
    std::optional<BlockHeader> h = ParseBlockHeader(c.text);
    ASSERT_EQ(h.has_value(), c.ok);
    if (!h) continue;
    EXPECT_EQ(h->folded, c.folded);
    EXPECT_EQ(h->indentation, c.indentation);
    EXPECT_EQ(h->chomping, c.chomping);
  }
}

TEST(YamlScalar, BlockScalarsKeepLinesAndChompTheEnd) {
  struct Case {
    std::string header;
    std::string raw;
    int parent;
    bool atEnd;
    std::string content;
  } cases[] = {
      {"|", "  a\n   b\n\n  c\n\n\n", 0, false, "a\n b\n\nc\n"},
      {"|-", "  a\n\n", 0, false, "a"},
      {"|+", "  a\n\n \n", 0, false, "a\n\n\n"},
      {"|+", "\n\n", 0, false, "\n\n"},
      {"|", "\n\n", 0, false, ""},
      // A line of more blanks than the indentation is text.
      {"|2", "    \n\n", 0, false, "  \n"},
      {">2-", "   \n  \n", 0, false, " "},
      {"|1", "   x\n", 2, false, "x\n"},
      {"|1", " x\n", -1, false, " x\n"},
      // Folding: more-indented lines keep the breaks around them.
      {">", "  a\n  b\n\n  c\n", 0, false, "a b\nc\n"},
      {">-", "  a\n\n\n   b\n  c\n", 0, false, "a\n\n\n b\nc"},
      {">", "\n  a\n   * x\n\n   * y\n  z\n", 0, false, "\na\n * x\n\n * y\nz\n"},
      // The end of the input ends a last line of text; elsewhere a line
      // cut short is where a less indented comment starts.
      {"|", "  x\n   ", 0, true, "x\n \n"},
      {"|+", "  x", 0, true, "x\n"},
      {"|+", "  # text\n\n ", 0, false, "# text\n\n"},
      {"|", "  x\n # comment\n", 0, false, "x\n"},
      {"|", "\n\n  # end\n", 2, false, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.header + "\n" + c.raw);
    std::optional<BlockHeader> h = ParseBlockHeader(c.header);
    ASSERT_TRUE(h);
    Result<std::string> got = DecodeBlockScalar(c.raw, *h, c.parent, c.atEnd);
    ASSERT_TRUE(got) << got.error().Error();
    EXPECT_EQ(*got, c.content);
  }
  EXPECT_FALSE(DecodeBlockScalar("    a\n  b\n", *ParseBlockHeader("|"), 0, false));
}

}  // namespace
