/*
 * Checks the Base64 codec against known encodings with round trips, against inputs the decoder
 * accepts (line breaks, nonzero leftover bits), against the exact failure offsets, and against
 * random text. For random text, any success must yield a byte count that matches the number of
 * alphabet characters in the input.
 */
#include "base64.h"

#include <gtest/gtest.h>

#include <cctype>
#include <random>

#include "text.h"

namespace {

std::string AsText(const std::vector<uint8_t>& bytes) { return {bytes.begin(), bytes.end()}; }

// Reinterprets the string's characters as bytes without copying, so the view is valid only while
// the string is alive.
std::span<const uint8_t> Bytes(std::string_view s) {
  return {reinterpret_cast<const uint8_t*>(s.data()), s.size()};
}

}  // namespace

TEST(Base64, EncodesWithPaddingAndRoundTrips) {
  const std::pair<std::string, std::string> vectors[] = {
      {"", ""},
      {"f", "Zg=="},
      {"fo", "Zm8="},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg=="},
      {"fooba", "Zm9vYmE="},
      {"foobar", "Zm9vYmFy"},
      {std::string("\xfb\xff\x00", 3), "+/8A"},
  };
  for (const auto& [plain, encoded] : vectors) {
    EXPECT_EQ(Base64Encode(Bytes(plain)), encoded);
    auto decoded = Base64Decode(encoded);
    ASSERT_TRUE(decoded) << encoded << ": " << decoded.error().Error();
    EXPECT_EQ(AsText(*decoded), plain);
  }
}

TEST(Base64, DecodesLineBreaksAndLeftoverBits) {
  const std::pair<std::string, std::string> cases[] = {
      {"Zm9v\r\nYmFy", "foobar"},
      {"\nZ\rm\n9\nv\n", "foo"},
      {"Zg=\n=\r\n", "f"},  // line breaks inside the padding too
      {"\r\n", ""},
      {"Zh==", "f"},   // low bits of "h" are not zero
      {"Zm9=", "fo"},  // nor those of "9"
  };
  for (const auto& [encoded, plain] : cases) {
    auto decoded = Base64Decode(encoded);
    ASSERT_TRUE(decoded) << encoded << ": " << decoded.error().Error();
    EXPECT_EQ(AsText(*decoded), plain) << encoded;
  }
}

TEST(Base64, RejectsWithOffsetOfTheFailure) {
  // A 44-character text ending in one "=", so its first 43 characters leave a three-character last
  // group that starts at 40.
  const std::string key44 = "YWJjZGVmZ2hpamtsbW5vcHFyc3R1dnd4eXowMTIzNDU=";
  const std::pair<std::string, int> cases[] = {
      {key44.substr(0, 43), 40},  // last group cut short: padding is required
      {"Zm9", 0},
      {"Z", 0},
      {"Zm9v!m9v", 4},   // outside the alphabet
      {"Zm9v Zm9v", 4},  // blanks are not skipped, only CR and LF
      {"Zm9vYg-_", 6},   // the URL-safe alphabet is not this one
      {"=m9v", 0},       // padding in the wrong place
      {"Z===", 1},
      {"Zm=v", 2},
      {"Zg=", 3},       // "==" needed after two characters
      {"Zg==Zg==", 4},  // nothing may follow the padding
      {"Zm9=\nx", 5},
      {"Zm9vZm9v=", 8},
  };
  for (const auto& [encoded, offset] : cases) {
    auto decoded = Base64Decode(encoded);
    ASSERT_FALSE(decoded) << encoded;
    EXPECT_EQ(decoded.error().Error(),
              "illegal base64 data at input byte " + std::to_string(offset))
        << encoded;
  }
}

TEST(Base64, ArbitraryTextDecodesConsistentlyOrFails) {
  std::mt19937 rng(7);
  // sizeof - 1 drops only the literal's terminator and keeps the embedded "\0". The mix covers
  // alphabet ends, padding, line breaks and bytes the decoder rejects.
  const char chars[] = "AZaz09+/=\r\n!\0\xff";
  const std::string alphabet(chars, sizeof chars - 1);
  for (int n = 0; n < 20000; ++n) {
    std::string text;
    // Each random text is between 0 and 13 characters long.
    for (int i = rng() % 14; i > 0; --i) text += alphabet[rng() % alphabet.size()];
    auto decoded = Base64Decode(text);
    if (!decoded) {
      EXPECT_TRUE(decoded.error().Error().starts_with("illegal base64 data at input byte "));
      continue;
    }
    // Every alphabet character carries six bits and partial bytes are dropped, so a success must
    // yield floor(6n/8) bytes; for "Zg==", 12 bits give 1.
    size_t symbols = 0;
    for (char c : text)
      symbols += std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '/';
    EXPECT_EQ(decoded->size(), symbols * 6 / 8) << Quote(text);
  }
}
